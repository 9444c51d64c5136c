#include "studio/backup/restore.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "studio/backup/rclone.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

constexpr size_t kMaxFolderName = 64;
// A minute's worth of restores of one name; past that something else is wrong.
constexpr int kMaxClaims = 100;

std::string fitFolderName(std::string name) {
    if (name.size() > kMaxFolderName) name.erase(0, name.size() - kMaxFolderName);
    name.erase(0, name.find_first_not_of('-'));
    return name;
}

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm at{};
    ::localtime_r(&now, &at);
    return at;
}

// The folder claimed for a restore. It is given back (removed when nothing was copied into it)
// unless the restore succeeds: after a failure, and when the job never runs, because a cancelled
// queued job's body, which holds the claim, is dropped at once.
class ClaimedFolder {
  public:
    explicit ClaimedFolder(std::filesystem::path p) : path_(std::move(p)) {}
    ~ClaimedFolder() {
        if (kept_) return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);  // only an empty folder goes
    }
    ClaimedFolder(const ClaimedFolder&) = delete;
    ClaimedFolder& operator=(const ClaimedFolder&) = delete;
    void Keep() { kept_ = true; }

  private:
    std::filesystem::path path_;
    bool kept_ = false;
};

Result<> restoreBody(const BackupTarget& target, const std::string& name, const std::filesystem::path& dest,
                     JobCtx& ctx) {
    auto rc = TRY(RcloneCmd({}, target));
    rc.cmd.args.insert(rc.cmd.args.end(),
                       {"copy", JoinRemote(rc.remote, name), dest.string(), "--create-empty-src-dirs", "--transfers",
                        "4", "--stats", "2s", "--stats-one-line", "--stats-log-level", "NOTICE"});
    TRY(ctx.Run(rc.cmd, RcloneProgress("Réception ", "receive")));
    std::error_code ec;
    if (!std::filesystem::exists(dest / "projet.json", ec)) return Fail(codes::kRestoreNotAProject);
    // An object store keeps no empty folder: the project's own folders are made again.
    for (auto folder : kStandardFolders) TRY(MakeDirs(dest / folder, 0755));
    std::string folder = dest.filename().string();
    ctx.AddOutput(folder);
    ctx.Logf("Projet restauré : {}", folder);
    return {};
}

}  // namespace

std::string RestoreFolderName(std::string_view name, const std::tm& at, int attempt) {
    std::string out = fmt::format("{}-restaure-{:04}{:02}{:02}-{:02}{:02}", name, at.tm_year + 1900, at.tm_mon + 1,
                                  at.tm_mday, at.tm_hour, at.tm_min);
    if (attempt > 1) out += fmt::format("-{}", attempt);
    return fitFolderName(std::move(out));
}

Result<std::string> ClaimRestoreFolder(const std::filesystem::path& root, std::string_view name) {
    TRY(MakeDirs(root, 0755));
    std::tm at = localNow();
    for (int attempt = 0; attempt <= kMaxClaims; ++attempt) {
        std::string candidate = attempt == 0 ? std::string(name) : RestoreFolderName(name, at, attempt);
        // mkdir is the claim: it fails for any existing entry, and only one caller can win it.
        if (::mkdir((root / candidate).c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST) return Fail(SysError("mkdir", (root / candidate).string(), errno));
    }
    return Fail(SysError("mkdir", (root / RestoreFolderName(name, at, kMaxClaims)).string(), EEXIST));
}

Result<Job> RestoreProject(const BackupDeps& s, std::string_view targetID, std::string_view name) {
    if (!IsProjectID(name)) return Fail(codes::kProjectNotFound);
    auto target = TRY(FindBackupTarget(*s.cfg, targetID));
    auto root = s.projects->Root();
    std::string folder = TRY(ClaimRestoreFolder(root, name));
    std::filesystem::path dest = root / folder;
    auto claim = std::make_shared<ClaimedFolder>(dest);
    std::string remoteName(name);
    return s.jobs->Submit({.lane = "net",
                           .type = "restore",
                           .title = "Restauration · " + remoteName,
                           .titleKey = "restore",
                           .titleArgs = {{"name", remoteName}},
                           .run = [projects = s.projects, target, remoteName, dest, claim](JobCtx& ctx) -> Result<> {
                               TRY(restoreBody(target, remoteName, dest, ctx));
                               claim->Keep();
                               // A copy restored beside its original says so in its name, so the
                               // two are told apart in every list.
                               std::string folder = dest.filename().string();
                               if (folder == remoteName) return {};
                               std::tm at = localNow();
                               std::string mark = fmt::format(" (restauré le {:02}/{:02}/{:04})", at.tm_mday,
                                                              at.tm_mon + 1, at.tm_year + 1900);
                               TRY(projects->Update(folder, [&](Project& p) -> Result<> {
                                   p.name += mark;
                                   return {};
                               }));
                               return {};
                           }});
}

}  // namespace studio
