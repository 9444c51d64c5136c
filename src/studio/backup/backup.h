#pragma once
// Backups of projects to the targets of the settings, the listing of what a target holds, its
// restore as a new project folder, and the connection of the OAuth services. Each project is a
// folder named after its ID under the target's remote specification. Backup, restore and
// connection are jobs on the "net" lane; the listing answers at once.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/jobs/job.h"

namespace studio {

class Config;
class Jobs;
class Projects;

// What a backup, a listing or a restore reaches: the settings (with their targets), the project
// store and the job engine, nothing else of the studio.
struct BackupDeps {
    Config* cfg = nullptr;
    std::shared_ptr<Projects> projects;
    std::shared_ptr<Jobs> jobs;
};

// Files of a project folder that are never sent: caches, montage segments, partial renders, what
// jobs and uploads are still writing (scratch and incoming names).
inline constexpr std::string_view kBackupExcludes[] = {".studio/cache/**", ".studio/segments/**", "*.tmp.mp4",
                                                       "*.part.mp4",       "*~scratch-*",         ".incoming-*.part",
                                                       ".DS_Store"};
// Backup records kept in a project document, newest last.
inline constexpr size_t kBackupRecordsKept = 50;

// Submits the job that runs rclone's authorisation of a drive, onedrive or dropbox target and
// marks it connected: "BACKUP_NOT_FOUND", "BACKUP_NO_OAUTH", "COMPONENT_MISSING:rclone".
Result<Job> ConnectBackup(const BackupDeps& s, std::string_view targetID);

// Submits the copy of the project folder to the target. The project store's error,
// "BACKUP_NOT_FOUND", and every error of building the rclone command are reported here rather
// than by the job. A successful copy appends a backup record to the project.
Result<Job> BackupProject(const BackupDeps& s, std::string_view projectID, std::string_view targetID);

// A listing waits this long for the target before it reports it unreachable.
inline constexpr std::chrono::seconds kRemoteListLimit{60};

// The project folders found on the target, in rclone's order; none for a target whose folder
// does not exist yet (nothing was ever backed up there): "BACKUP_NOT_FOUND", the errors of
// building the command, "BACKUP_UNREACHABLE: " with rclone's error output (at most 500 bytes) or
// the time limit.
Result<std::vector<std::string>> RemoteProjects(const BackupDeps& s, std::string_view targetID,
                                                std::chrono::milliseconds limit = kRemoteListLimit);

}  // namespace studio
