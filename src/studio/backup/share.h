#pragma once
// Publication of a project file to the user's own web server: scp into the folder the server
// exposes, a remote chmod so the server may read it, and the public link recorded in the project.
// Authentication is the user's SSH setup (keys or agent); nothing ever prompts.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/config/settings.h"
#include "studio/core/error.h"
#include "studio/core/process.h"
#include "studio/jobs/job.h"

namespace studio {

class Jobs;
class Projects;

// Where one publication goes, fixed when the request is accepted.
struct ShareTarget {
    std::string name;        // "<project slug>-<stem slug>-YYYYMMDD-HHMM<.ext lower case>"
    std::string remotePath;  // the remote folder and the name, cleaned
    std::string link;        // the public base address, "/", the name escaped as one path segment
};

// The published name of `fileName` (a base name) at local time `when`.
std::string PublishedName(std::string_view projectID, std::string_view fileName,
                          std::chrono::system_clock::time_point when);

// "SHARE_NOT_CONFIGURED" when a setting is empty; "SHARE_SETTINGS_INVALID" when the destination
// or the folder holds other characters than letters, digits and _ . / @ -, or begins with "-"
// (scp and ssh would read it as an option), or the destination holds a "/" (scp would read it as
// a local path).
Result<> CheckShareSettings(const ShareSettings& s);

// The settings checked, then the name, remote path and link.
Result<ShareTarget> PlanShare(const ShareSettings& s, std::string_view projectID, std::string_view fileName,
                              std::chrono::system_clock::time_point when);

// One word for a POSIX shell whatever it holds: single-quoted, each "'" written as '\''.
std::string ShellQuote(std::string_view s);

// The two programs a publication runs, in order: scp of the local file to the target, then ssh
// running chmod 644 on it (the remote shell reads that command, hence the quoting).
struct ShareCommands {
    Command copy, chmod;
};
ShareCommands ShareCommandsFor(std::string_view host, const std::filesystem::path& local, const ShareTarget& t);

// Submits the publication job (lane "net", type "share") for a file inside the project. Errors:
// the store's ("PROJECT_NOT_FOUND", "PATH_INVALID"), "FILE_NOT_FOUND" when the path names no
// regular file, and those of CheckShareSettings. `projects` must outlive `jobs`.
Result<Job> Share(Projects& projects, const Config& cfg, Jobs& jobs, std::string_view projectID, std::string_view path);

}  // namespace studio
