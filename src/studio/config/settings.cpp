#include "studio/config/settings.h"

#include <cstdlib>
#include <mutex>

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

std::string expand(std::string_view path) {
    if (path.starts_with("~/")) return homeJoin(path.substr(2));
    return CleanPath(path);
}

Settings Settings::WithDefaults() {
    Settings s;
    s.ModelsRoot = homeJoin("models");
    s.ProjectsRoot = homeJoin("Documents/Vellumo/projets");
    return s;
}

Settings Settings::Empty() {
    Settings s;
    s.ComfyPort = 0;
    s.Language.clear();
    s.OpenAIBaseURL.clear();
    s.OpenAIImageModel.clear();
    s.ReplicateVideoModel.clear();
    s.ReplicateImageModel.clear();
    s.ElevenTTSModel.clear();
    s.Defaults = {"", "", "", "", ""};
    s.AgentProvider.clear();
    s.AgentModel.clear();
    s.AgentLocalModel.clear();
    s.AgentBaseURL.clear();
    return s;
}

void normalize(Settings& s) {
    const Settings d = Settings::WithDefaults();
    if (s.ModelsRoot.empty()) s.ModelsRoot = d.ModelsRoot;
    if (s.ProjectsRoot.empty()) s.ProjectsRoot = d.ProjectsRoot;
    if (s.ComfyPort < 1024 || s.ComfyPort > 65535) s.ComfyPort = 8188;
    if (s.Language != "en") s.Language = "fr";
    auto orDefault = [](std::string& v, const std::string& def) {
        if (v.empty()) v = def;
    };
    orDefault(s.OpenAIBaseURL, d.OpenAIBaseURL);
    orDefault(s.OpenAIImageModel, d.OpenAIImageModel);
    orDefault(s.ReplicateVideoModel, d.ReplicateVideoModel);
    orDefault(s.ReplicateImageModel, d.ReplicateImageModel);
    orDefault(s.ElevenTTSModel, d.ElevenTTSModel);
    orDefault(s.Defaults.Image, d.Defaults.Image);
    orDefault(s.Defaults.Video, d.Defaults.Video);
    orDefault(s.Defaults.Music, d.Defaults.Music);
    orDefault(s.Defaults.Voice, d.Defaults.Voice);
    orDefault(s.Defaults.SFX, d.Defaults.SFX);
    if (s.AgentProvider != "local" && s.AgentProvider != "openai" && s.AgentProvider != "anthropic" &&
        s.AgentProvider != "claude-code")
        s.AgentProvider = "local";
    orDefault(s.AgentModel, d.AgentModel);
    orDefault(s.AgentLocalModel, d.AgentLocalModel);
    orDefault(s.AgentBaseURL, d.AgentBaseURL);
    s.ModelsRoot = expand(s.ModelsRoot);
    s.ProjectsRoot = expand(s.ProjectsRoot);
}

std::unique_ptr<Config> Config::LoadConfig() { return LoadFrom(SupportDir() / "settings.json"); }

std::unique_ptr<Config> Config::LoadFrom(std::filesystem::path path) {
    std::unique_ptr<Config> c(new Config(std::move(path)));
    c->s_ = Settings::WithDefaults();
    if (auto text = ReadFile(c->path_)) (void)json::DecodeInto(*text, c->s_);  // whatever decoded stays
    normalize(c->s_);
    if (const char* env = std::getenv("ORVALIS_PROJECTS"); env && *env == '/') c->s_.ProjectsRoot = env;
    return c;
}

Settings Config::Get() const {
    std::shared_lock lock(mu_);
    return s_;
}

Result<> Config::Set(Settings s) {
    auto models = expand(s.ModelsRoot), projects = expand(s.ProjectsRoot);
    if (!models.starts_with("/") || !projects.starts_with("/")) return Fail("PATH_NOT_ABSOLUTE");
    const auto& pub = s.Share.PublicBaseURL;
    if (!pub.empty() && (pub.size() <= 7 || !pub.starts_with("https://"))) return Fail("SHARE_URL_HTTPS");
    TRY_VOID(validateBackups(s.Backups));

    std::string text;
    uint64_t seq;
    {
        std::unique_lock lock(mu_);
        s_ = std::move(s);
        normalize(s_);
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
