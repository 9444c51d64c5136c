#include "studio/backup/backup.h"

#include <sys/stat.h>

#include <cerrno>

#include "studio/backup/rclone.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/core/which.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

constexpr size_t kUnreachableText = 500;

// The first `n` bytes of the text, moved back to the start of a UTF-8 character so that the cut
// never leaves half of one.
std::string_view cutUTF8(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// rclone's error output without its notice that the studio's configuration file does not exist,
// the normal state before any OAuth connection, which would otherwise open every message.
std::string errorText(std::string_view err) {
    std::string out;
    for (auto& line : Split(err, '\n')) {
        if (line.find("NOTICE: Config file") != std::string::npos && line.ends_with("not found - using defaults"))
            continue;
        out += line;
        out += '\n';
    }
    return std::string(TrimSpace(out));
}

// The one argument rclone's "config create" takes beyond the remote's name and type.
std::vector<std::string> oauthOptions(std::string_view type) {
    if (type == "drive") return {"scope=drive.file"};
    if (type == "onedrive") return {"drive_type=personal"};
    return {};
}

// rclone prints the remote it has created, OAuth token included; the job's log (which the
// interface shows) keeps only that there is one.
std::string hideToken(std::string_view line) {
    if (TrimSpace(line).starts_with("token =")) return "token = ***";
    return std::string(line);
}

Result<> connectBody(Config& cfg, const BackupTarget& target, const std::string& rclone, JobCtx& ctx) {
    ctx.Progress(
        {.fraction = -1, .detail = "Autorisez l'accès dans le navigateur qui vient de s'ouvrir…", .key = "authorize"});
    auto conf = RcloneConfig();
    Command cmd{.program = rclone,
                .args = {"--config", conf.string(), "config", "create", RemoteName(target), target.type}};
    for (auto& o : oauthOptions(target.type)) cmd.args.push_back(o);
    TRY(ctx.Run(cmd, {}, hideToken));
    // The file holds the services' tokens.
    if (::chmod(conf.c_str(), 0600) != 0) return Fail(SysError("chmod", conf.string(), errno));

    Settings settings = cfg.Get();
    for (auto& t : settings.backups)
        if (t.id == target.id) t.connected = true;
    return cfg.Set(std::move(settings));
}

Result<> backupBody(Projects& projects, const std::string& projectID, const std::filesystem::path& dir,
                    const BackupTarget& target, JobCtx& ctx) {
    auto rc = TRY(RcloneCmd({}, target));
    std::string remote = JoinRemote(rc.remote, projectID);
    auto& args = rc.cmd.args;
    args.insert(args.end(), {"copy", dir.string(), remote});
    for (auto pattern : kBackupExcludes) args.insert(args.end(), {"--exclude", std::string(pattern)});
    // Empty folders too, where the target can hold them (object stores cannot; a restore makes
    // the standard ones again).
    args.insert(args.end(), {"--create-empty-src-dirs", "--transfers", "4", "--checkers", "8", "--stats", "2s",
                             "--stats-one-line", "--stats-log-level", "NOTICE"});
    TRY(ctx.Run(rc.cmd, RcloneProgress("Envoi ", "send")));
    ctx.Logf("Sauvegardé dans {}", remote);
    // A job cancelled after the copy has ended keeps the records as they were.
    if (ctx.IsCancelled()) return Fail(codes::kCancelled);
    TRY(projects.Update(projectID, [&](Project& p) -> Result<> {
        p.backups.push_back({.target = target.id, .at = Time::Now()});
        if (p.backups.size() > kBackupRecordsKept)
            p.backups.erase(p.backups.begin(), p.backups.end() - kBackupRecordsKept);
        return {};
    }));
    return {};
}

}  // namespace

Result<Job> ConnectBackup(const BackupDeps& s, std::string_view targetID) {
    auto target = TRY(FindBackupTarget(*s.cfg, targetID));
    if (target.type != "drive" && target.type != "onedrive" && target.type != "dropbox")
        return Fail(codes::kBackupNoOAuth);
    std::string rclone = Which("rclone");
    if (rclone.empty()) return Fail(codes::kComponentMissing, "rclone");
    return s.jobs->Submit(
        {.lane = "net",
         .type = "backup-connect",
         .title = "Connexion · " + target.name,
         .titleKey = "connect",
         .titleArgs = {{"name", target.name}},
         .run = [cfg = s.cfg, target, rclone](JobCtx& ctx) { return connectBody(*cfg, target, rclone, ctx); }});
}

Result<Job> BackupProject(const BackupDeps& s, std::string_view projectID, std::string_view targetID) {
    auto dir = TRY(s.projects->Dir(projectID));
    auto target = TRY(FindBackupTarget(*s.cfg, targetID));
    // Built and dropped: a missing rclone, secret or connection is the request's error, not the job's.
    TRY(RcloneCmd({"version"}, target));
    std::string id(projectID);
    return s.jobs->Submit({.lane = "net",
                           .type = "backup",
                           .project = id,
                           .title = "Sauvegarde · " + target.name,
                           .titleKey = "backup",
                           .titleArgs = {{"name", target.name}},
                           .run = [projects = s.projects, id, dir, target](JobCtx& ctx) {
                               return backupBody(*projects, id, dir, target, ctx);
                           }});
}

Result<std::vector<std::string>> RemoteProjects(const BackupDeps& s, std::string_view targetID,
                                                std::chrono::milliseconds limit) {
    auto target = TRY(FindBackupTarget(*s.cfg, targetID));
    auto rc = TRY(RcloneCmd({"lsjson", "--dirs-only"}, target));
    rc.cmd.args.push_back(rc.remote);
    auto run = RunCapture(rc.cmd, CaptureOptions{.timeLimit = limit});
    if (!run) return FailMessage(codes::kBackupUnreachable, cutUTF8(run.error().text, kUnreachableText));
    if (run->timedOut)
        return FailMessagef(codes::kBackupUnreachable, "no answer within {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // rclone's exit status for a folder that is not there: a new target, empty so far.
    constexpr int kDirectoryNotFound = 3;
    if (run->status.code == kDirectoryNotFound) return std::vector<std::string>{};
    if (!run->status.Ok())
        return FailMessage(codes::kBackupUnreachable, cutUTF8(errorText(run->err), kUnreachableText));

    std::vector<std::string> names;
    auto listing = json::Parse(run->out);
    if (!listing) return names;  // output that does not parse lists nothing
    for (auto& entry : listing->Items()) {
        const std::string& name = entry["Name"].Str();
        if (IsProjectID(name)) names.push_back(name);
    }
    return names;
}

}  // namespace studio
