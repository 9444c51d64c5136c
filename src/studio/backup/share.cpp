#include "studio/backup/share.h"

#include <sys/stat.h>

#include <ctime>
#include <regex>

#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/core/which.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

bool plainWord(const std::string& s) {
    static const std::regex kAllowed("^[A-Za-z0-9_./@-]+$");
    return std::regex_match(s, kAllowed) && s.front() != '-';
}

// The OpenSSH programs the user has; their usual place when the search finds none, so that a
// missing client fails the job with the start error.
fs::path tool(std::string_view name) {
    std::string found = Which(name);
    return found.empty() ? fs::path("/usr/bin") / name : fs::path(found);
}

// Both programs stop at the first "--", so nothing after it is read as an option; BatchMode
// refuses every prompt (passwords, unknown host keys) instead of waiting for an answer.
std::vector<std::string> sshOptions() { return {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "--"}; }

}  // namespace

std::string PublishedName(std::string_view projectID, std::string_view fileName,
                          std::chrono::system_clock::time_point when) {
    std::string_view ext = Extension(fileName);
    std::string_view stem = fileName.substr(0, fileName.size() - ext.size());
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
    // The extension is slugged like the rest: it ends up in a remote command line and a link.
    std::string tail = ext.empty() ? std::string() : Slug(ext.substr(1));
    return Slug(projectID) + "-" + Slug(stem) + "-" + stamp + (tail.empty() ? "" : "." + tail);
}

Result<> CheckShareSettings(const ShareSettings& s) {
    if (s.sshHost.empty() || s.remoteDir.empty() || s.publicBaseUrl.empty()) return Fail(codes::kShareNotConfigured);
    if (!plainWord(s.sshHost) || !plainWord(s.remoteDir)) return Fail(codes::kShareSettingsInvalid);
    // scp takes "a/b:path" for a local file name, so such a destination would copy on this machine.
    if (s.sshHost.find('/') != std::string::npos) return Fail(codes::kShareSettingsInvalid);
    return {};
}

Result<ShareTarget> PlanShare(const ShareSettings& s, std::string_view projectID, std::string_view fileName,
                              std::chrono::system_clock::time_point when) {
    TRY(CheckShareSettings(s));
    ShareTarget t;
    t.name = PublishedName(projectID, fileName, when);
    t.remotePath = CleanPath(s.remoteDir + "/" + t.name);
    // A folder such as "./-x" passes the character check but would reach chmod as an option.
    if (t.remotePath.front() == '-') return Fail(codes::kShareSettingsInvalid);
    std::string_view base = s.publicBaseUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    t.link = std::string(base) + "/" + PathEscape(t.name);
    return t;
}

std::string ShellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

ShareCommands ShareCommandsFor(std::string_view host, const fs::path& local, const ShareTarget& t) {
    ShareCommands out{.copy = {.program = tool("scp"), .args = sshOptions()},
                      .chmod = {.program = tool("ssh"), .args = sshOptions()}};
    out.copy.args.push_back(local.string());
    out.copy.args.push_back(std::string(host) + ":" + t.remotePath);
    out.chmod.args.push_back(std::string(host));
    out.chmod.args.push_back("chmod 644 " + ShellQuote(t.remotePath));
    return out;
}

Result<Job> Share(Projects& projects, const Config& cfg, Jobs& jobs, std::string_view projectID,
                  std::string_view path) {
    fs::path local = TRY(projects.Resolve(projectID, path));
    Settings settings = cfg.Get();
    std::string fileName = local.filename().string();
    ShareTarget target = TRY(PlanShare(settings.share, projectID, fileName, std::chrono::system_clock::now()));
    // Checked here so that the user hears of a wrong path at once rather than from scp's log.
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(codes::kFileNotFound);

    Job job{.lane = "net",
            .type = "share",
            .project = std::string(projectID),
            .title = "Partage · " + fileName,
            .titleKey = "share",
            .titleArgs = {{"file", fileName}}};
    job.run = [&projects, host = settings.share.sshHost, target, local, id = std::string(projectID),
               given = std::string(path)](JobCtx& ctx) -> Result<> {
        ctx.Progress({.fraction = -1, .detail = "Envoi vers le serveur vidéo…", .key = "upload"});
        auto [scp, ssh] = ShareCommandsFor(host, local, target);
        TRY(ctx.Run(scp));
        TRY(ctx.Run(ssh));

        ctx.Logf("Lien : {}", target.link);
        auto saved = projects.Update(id, [&](Project& p) -> Result<> {
            p.shares.push_back({.path = given, .url = target.link, .at = Time::Now()});
            return {};
        });
        // The file is on the server either way, so the link is worth showing even when the record
        // could not be written.
        ctx.AddOutput(target.link);
        if (!saved) return std::unexpected(saved.error());
        return {};
    };
    return jobs.Submit(std::move(job));
}

}  // namespace studio
