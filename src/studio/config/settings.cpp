#include "studio/config/settings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/platform/dirs.h"

namespace studio {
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
    if (path.starts_with("~/")) return CleanPath(HomeDir().string() + "/" + std::string(path.substr(2)));
    return CleanPath(path);
}

void normalizePath(std::string& v, std::string_view def) { v = Expand(v.empty() ? def : v); }

Result<> absolutePath(const std::string& v) {
    if (!Expand(v).starts_with("/")) return Fail(codes::kPathNotAbsolute);
    return {};
}

Result<> httpsOrEmpty(const std::string& v) {
    if (!v.empty() && (v.size() <= 7 || !v.starts_with("https://"))) return Fail(codes::kShareURLHTTPS);
    return {};
}

Result<> renderMemoryRange(const int& v) {
    if (v == 0 || (v >= kRenderMemoryMinMb && v <= kRenderMemoryMaxMb)) return {};
    return Failf(codes::kRenderMemoryOutOfRange, "{}:{}", kRenderMemoryMinMb, kRenderMemoryMaxMb);
}

// Estimated list prices, per unit, in USD (see kPricesRead). Images are priced at the size the
// studio asks for (one long side of 1536 px, quality left to the service: the high tier); video by
// the second of 720p output; text to speech by character; tokens one by one.
const std::vector<Price>& DefaultPrices() {
    static const std::vector<Price> rows = {
        {"openai", "gpt-image-1", "image", 0.25},
        {"replicate", "qwen/qwen-image-edit-plus", "image", 0.03},
        {"replicate", "*", "image", 0.04},
        {"replicate", "wan-video/wan-2.2-i2v-fast", "second", 0.022},
        {"replicate", "*", "second", 0.1},
        {"elevenlabs", "eleven_multilingual_v2", "character", 0.0001},
        {"elevenlabs", "*", "character", 0.0001},
        {"elevenlabs", "sound-generation", "second", 0.004},
        {"elevenlabs", "music", "second", 0.0133},
        {"anthropic", "*", "token-in", 0.000005},
        {"anthropic", "*", "token-out", 0.000025},
        {"anthropic", "*", "token-cached", 0.0000005},
        // Claude Code reports a turn's cost in USD; these rows price its tokens in another currency.
        {"claude-code", "*", "token-in", 0.000005},
        {"claude-code", "*", "token-out", 0.000025},
        {"claude-code", "*", "token-cached", 0.0000005},
        {"openai-chat", "*", "token-in", 0.00000125},
        {"openai-chat", "*", "token-out", 0.00001},
    };
    return rows;
}

// An edited table keeps its rows (a price set to 0 stays 0); rows it lacks come back with their
// default, so that a call never goes unpriced because a row was deleted.
void completePrices(std::vector<Price>& v, NoDefault) {
    std::erase_if(v, [](const Price& p) { return p.engine.empty() || p.unit.empty(); });
    for (auto& p : v) {
        if (p.model.empty()) p.model = "*";
        if (!(p.price >= 0)) p.price = 0;
    }
    for (const auto& d : DefaultPrices()) {
        bool has = std::ranges::any_of(
            v, [&](const Price& p) { return p.engine == d.engine && p.model == d.model && p.unit == d.unit; });
        if (!has) v.push_back(d);
    }
}

void nonNegative(double& v, double) {
    if (!(v >= 0)) v = 0;
}

void nonNegativeCaps(std::map<std::string, double>& v, NoDefault) {
    std::erase_if(v, [](const auto& kv) { return kv.first.empty() || !(kv.second >= 0); });
}

Settings Settings::WithDefaults() {
    Settings s;
    ApplyDefaults(s);
    Normalize(s);
    return s;
}

Settings Settings::Empty() { return {}; }

void Normalize(Settings& s) { NormalizeRecord(s); }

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
    TRY(ValidateRecord(s));
    // An id names one host whatever it serves: it keys the host's token and its routes.
    std::vector<EngineHost> hosts = s.comfyHosts;
    hosts.insert(hosts.end(), s.modelHosts.begin(), s.modelHosts.end());
    TRY(ValidateHosts(hosts));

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
