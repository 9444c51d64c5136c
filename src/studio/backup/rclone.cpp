#include "studio/backup/rclone.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/core/which.h"
#include "studio/jobs/progress.h"
#include "studio/platform/dirs.h"

namespace studio {
namespace {

using namespace std::chrono_literals;

// Obscuring is instant; a hung rclone must not hold a request for long.
constexpr auto kObscureLimit = 30s;

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return out;
}

std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool isOAuth(std::string_view type) { return type == "drive" || type == "onedrive" || type == "dropbox"; }

// The definition of one on-the-fly remote, in the order rclone is given it.
class RemoteDefinition {
  public:
    explicit RemoteDefinition(std::string_view remote) : prefix_("RCLONE_CONFIG_" + upper(remote) + "_") {}
    void set(std::string_view key, std::string_view value) {
        vars_.push_back(prefix_ + std::string(key) + "=" + std::string(value));
    }
    bool empty() const { return vars_.empty(); }

    // The studio's environment, then the definition. rclone (Go) takes the first of two equal
    // names, so an inherited variable for this remote would silently win over ours: such
    // variables are left out.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = Environ();
        if (!vars_.empty()) std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix_); });
        env.insert(env.end(), vars_.begin(), vars_.end());
        return env;
    }

  private:
    std::string prefix_;
    std::vector<std::string> vars_;
};

// The one-line form of the statistics ("--stats-one-line"), which rclone writes as a log line
// without the "Transferred:" label: "2026/12/31 09:48:12 NOTICE:  8.027 MiB / 28.610 MiB, 28%, …".
// Returns the figures, or empty text when the line is something else.
std::string_view oneLineStats(std::string_view line) {
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) return {};
    std::string_view rest = TrimSpace(line.substr(colon + 2));
    auto slash = rest.find(" / "), comma = rest.find(", ");
    if (slash == std::string_view::npos || comma == std::string_view::npos || slash > comma) return {};
    std::string_view after = rest.substr(comma + 2);
    size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    if (digits == 0 || digits >= after.size() || after[digits] != '%') return {};
    return rest;
}

}  // namespace

std::filesystem::path RcloneConfig() { return SupportDir() / "rclone.conf"; }

Result<BackupTarget> FindBackupTarget(const Config& cfg, std::string_view id) {
    for (auto& t : cfg.Get().backups)
        if (t.id == id) return t;
    return Fail(codes::kBackupNotFound);
}

Result<std::string> RcloneObscure(std::string_view password) {
    std::string rclone = Which("rclone");
    if (rclone.empty()) return Fail(codes::kRcloneObscureFailed);
    auto run = RunCapture({.program = rclone, .args = {"obscure", "-"}},
                          CaptureOptions{.input = password, .timeLimit = kObscureLimit});
    if (!run || !run->status.Ok() || run->timedOut) return Fail(codes::kRcloneObscureFailed);
    std::string_view out = TrimSpace(run->out);
    if (out.empty()) return Fail(codes::kRcloneObscureFailed);
    return std::string(out);
}

std::string RemoteName(const BackupTarget& t) { return t.type == "remote" ? t.remote : "studio" + t.id; }

std::string JoinRemote(std::string_view spec, std::string_view child) {
    std::string out(spec);
    if (child.empty()) return out;
    if (!out.ends_with(':')) out += '/';
    out += child;
    return out;
}

Result<RcloneCommand> RcloneCmd(std::vector<std::string> args, const BackupTarget& t) {
    std::string rclone = Which("rclone");
    if (rclone.empty()) return Fail(codes::kComponentMissing, "rclone");
    std::string secret = GetSecret("backup-" + t.id);

    std::string name = RemoteName(t);
    // Validated when saved; a name read as a flag is refused also from settings older than that.
    if (name.empty() || name.front() == '-') return Fail(codes::kBackupRemoteInvalid);
    RemoteDefinition def(name);
    std::string spec = name + ":";
    if (t.type == "s3") {
        if (secret.empty()) return Fail(codes::kBackupSecretMissing);
        def.set("TYPE", "s3");
        def.set("PROVIDER", "Other");
        def.set("ACCESS_KEY_ID", t.accessKeyId);
        def.set("SECRET_ACCESS_KEY", secret);
        if (!t.endpoint.empty()) def.set("ENDPOINT", t.endpoint);
        if (!t.region.empty()) def.set("REGION", t.region);
        def.set("NO_CHECK_BUCKET", "true");
        spec += t.bucket;
    } else if (t.type == "sftp") {
        auto colon = t.endpoint.find(':');
        def.set("TYPE", "sftp");
        def.set("HOST", std::string_view(t.endpoint).substr(0, colon));
        if (colon != std::string::npos) def.set("PORT", std::string_view(t.endpoint).substr(colon + 1));
        if (!t.user.empty()) def.set("USER", t.user);
        // Without a known-hosts file rclone accepts any host key, so a project could be sent to
        // whoever answers at that address; with the user's file an unknown or changed key fails.
        // A missing file is said at once, with what to do, rather than as rclone's parse error.
        auto knownHosts = HomeDir() / ".ssh" / "known_hosts";
        if (std::error_code ec; !std::filesystem::exists(knownHosts, ec)) {
            std::string host = t.endpoint.substr(0, colon);
            std::string who = t.user.empty() ? host : t.user + "@" + host;
            return FailMessagef(codes::kBackupKnownHostsMissing,
                                "{} does not exist; connect once with \"ssh{} {}\" and accept the server's key",
                                knownHosts.string(),
                                colon == std::string::npos ? "" : " -p " + t.endpoint.substr(colon + 1), who);
        }
        if (!secret.empty()) def.set("PASS", TRY(RcloneObscure(secret)));
        def.set("KNOWN_HOSTS_FILE", knownHosts.string());
    } else if (t.type == "webdav") {
        def.set("TYPE", "webdav");
        def.set("URL", t.endpoint);
        def.set("VENDOR", "other");
        if (!t.user.empty()) def.set("USER", t.user);
        if (!secret.empty()) def.set("PASS", TRY(RcloneObscure(secret)));
    } else if (isOAuth(t.type)) {
        if (!t.connected) return Fail(codes::kBackupNotConnected);
    }
    if (auto path = trimSlashes(t.path); !path.empty()) spec = JoinRemote(spec, path);

    RcloneCommand rc{.cmd = {.program = rclone, .env = def.environment()}, .remote = std::move(spec)};
    if (t.type != "remote") rc.cmd.args = {"--config", RcloneConfig().string()};
    rc.cmd.args.insert(rc.cmd.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return rc;
}

ProgressParser RcloneProgress(std::string label, std::string key) {
    return [label = std::move(label), key = std::move(key)](std::string_view line) -> std::optional<ProgressStep> {
        constexpr std::string_view kLabel = "Transferred:";
        std::string_view figures;
        if (auto at = line.find(kLabel); at != std::string_view::npos)
            figures = TrimSpace(line.substr(at + kLabel.size()));
        else if (figures = oneLineStats(line); figures.empty()) return std::nullopt;
        auto percent = progress::Percent(line);
        if (!percent) return std::nullopt;
        return ProgressStep{.fraction = *percent / 100,
                            .detail = label + std::string(figures),
                            .key = key,
                            .args = {{"detail", std::string(figures)}}};
    };
}

}  // namespace studio
