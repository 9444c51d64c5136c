#include "studio/config/settings.h"

#include <cstdlib>
#include <mutex>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/platform/dirs.h"

namespace studio {
namespace {

std::string homeJoin(std::string_view rest) { return CleanPath(HomeDir().string() + "/" + std::string(rest)); }

}  // namespace

std::string CleanPath(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p.front() == '/';
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!out.empty() && out.back() != "..") out.pop_back();
            else if (!rooted) out.push_back(seg);
            continue;
        }
        out.push_back(seg);
    }
    std::string r = rooted ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) r += '/';
        r += out[k];
    }
    return r.empty() ? "." : r;
}

std::string Expand(std::string_view path) {
    if (path.starts_with("~/")) return homeJoin(path.substr(2));
    return CleanPath(path);
}

Settings Settings::WithDefaults() {
    Settings s;
    s.modelsRoot = homeJoin("models");
    s.projectsRoot = homeJoin("Documents/Vellumo/projets");
    return s;
}

Settings Settings::Empty() {
    Settings s;
    s.comfyPort = 0;
    s.language.clear();
    s.openaiBaseUrl.clear();
    s.openaiImageModel.clear();
    s.replicateVideoModel.clear();
    s.replicateImageModel.clear();
    s.elevenTtsModel.clear();
    s.defaults = {"", "", "", "", ""};
    s.agentProvider.clear();
    s.agentModel.clear();
    s.agentLocalModel.clear();
    s.agentBaseUrl.clear();
    return s;
}

void Normalize(Settings& s) {
    const Settings d = Settings::WithDefaults();
    if (s.modelsRoot.empty()) s.modelsRoot = d.modelsRoot;
    if (s.projectsRoot.empty()) s.projectsRoot = d.projectsRoot;
    if (s.comfyPort < 1024 || s.comfyPort > 65535) s.comfyPort = 8188;
    if (s.language != "en") s.language = "fr";
    auto orDefault = [](std::string& v, const std::string& def) {
        if (v.empty()) v = def;
    };
    orDefault(s.openaiBaseUrl, d.openaiBaseUrl);
    orDefault(s.openaiImageModel, d.openaiImageModel);
    orDefault(s.replicateVideoModel, d.replicateVideoModel);
    orDefault(s.replicateImageModel, d.replicateImageModel);
    orDefault(s.elevenTtsModel, d.elevenTtsModel);
    orDefault(s.defaults.image, d.defaults.image);
    orDefault(s.defaults.video, d.defaults.video);
    orDefault(s.defaults.music, d.defaults.music);
    orDefault(s.defaults.voice, d.defaults.voice);
    orDefault(s.defaults.sfx, d.defaults.sfx);
    if (s.agentProvider != "local" && s.agentProvider != "openai" && s.agentProvider != "anthropic" &&
        s.agentProvider != "claude-code")
        s.agentProvider = "local";
    orDefault(s.agentModel, d.agentModel);
    orDefault(s.agentLocalModel, d.agentLocalModel);
    orDefault(s.agentBaseUrl, d.agentBaseUrl);
    s.modelsRoot = Expand(s.modelsRoot);
    s.projectsRoot = Expand(s.projectsRoot);
}

std::unique_ptr<Config> Config::Load() { return LoadFrom(SupportDir() / "settings.json"); }

std::unique_ptr<Config> Config::LoadFrom(std::filesystem::path path) {
    std::unique_ptr<Config> c(new Config(std::move(path)));
    c->s_ = Settings::WithDefaults();
    if (auto text = ReadFile(c->path_)) (void)json::DecodeInto(*text, c->s_);  // whatever decoded stays
    Normalize(c->s_);
    if (const char* env = std::getenv("ORVALIS_PROJECTS"); env && *env == '/') c->s_.projectsRoot = env;
    return c;
}

Settings Config::Get() const {
    std::shared_lock lock(mu_);
    return s_;
}

Result<> Config::Set(Settings s) {
    auto models = Expand(s.modelsRoot), projects = Expand(s.projectsRoot);
    if (!models.starts_with("/") || !projects.starts_with("/")) return Fail(codes::kPathNotAbsolute);
    const auto& pub = s.share.publicBaseUrl;
    if (!pub.empty() && (pub.size() <= 7 || !pub.starts_with("https://"))) return Fail(codes::kShareURLHTTPS);
    TRY(ValidateBackups(s.backups));

    std::string text;
    uint64_t seq;
    {
        std::unique_lock lock(mu_);
        s_ = std::move(s);
        Normalize(s_);
        text = json::Encode(s_, 2);
        seq = ++stored_;
    }
    // A write that was overtaken by a later record is skipped, so the file ends with the last one.
    std::lock_guard wlock(writeMu_);
    if (seq < written_) return {};
    written_ = seq;
    return WriteFileAtomic(path_, text, 0600);
}

}  // namespace studio
