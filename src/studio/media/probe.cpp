#include "studio/media/probe.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/media/ffmpeg.h"
#include "studio/projects/naming.h"

namespace studio {
namespace {

// Probed durations by "path|size|mtime"; entries are never removed, a rewritten file simply
// has a new key.
class DurationCache {
  public:
    std::optional<double> get(const std::string& key) const {
        std::shared_lock l(mu_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::string& key, double v) {
        std::unique_lock l(mu_);
        map_.emplace(key, v);
    }

  private:
    mutable std::shared_mutex mu_;  // guards map_
    std::unordered_map<std::string, double> map_;
};

DurationCache& durations() {
    static DurationCache c;
    return c;
}

// ffprobe's whole trimmed answer as a number; "N/A", garbage or a non-finite value is 0 (a
// NaN would not even survive the JSON reply).
double parseSeconds(std::string_view out) {
    std::string_view t = TrimSpace(out);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v) || v < 0) return 0;
    return v;
}

}  // namespace

Result<double> ProbeDuration(const std::filesystem::path& path) {
    auto st = StampOf(path);
    if (!st) return Fail(codes::kFileNotFound);
    std::string key = fmt::format("{}|{}|{}", path.string(), st->size, st->mtimeNanos);
    if (auto hit = durations().get(key)) return *hit;
    if (KindOf(path.string()) == "image") return 0.0;
    std::string probe = FFprobePath();
    if (probe.empty()) return Fail(codes::kFFmpegMissing);
    Command c{.program = probe, .args = {"-v", "error"}};
    for (auto& a : MediaInput(path)) c.args.push_back(a);
    c.args.insert(c.args.end(), {"-show_entries", "format=duration", "-of", "default=nw=1:nk=1"});
    auto run = RunLimited(c, true, kProbeTimeLimit);
    // A failed run may succeed later (a file still being written): not cached.
    if (!run) return std::unexpected(run.error());
    double d = parseSeconds(run->out);
    durations().put(key, d);
    return d;
}

double Duration(const std::filesystem::path& path) { return ProbeDuration(path).value_or(0); }

std::string CacheKey(const std::filesystem::path& path, std::string_view variant) {
    auto st = StampOf(path);
    if (!st) return {};
    std::string text = fmt::format("{}|{}|{}|{}", path.string(), st->size, st->mtimeNanos, variant);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    hex.reserve(2 * len);
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex.substr(0, 24);
}

}  // namespace studio
