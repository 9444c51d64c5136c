#pragma once
// Restoring a project from a backup target as a new project folder in the projects root.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/backup/backup.h"
#include "studio/core/error.h"
#include "studio/jobs/job.h"

namespace studio {

// Submits the copy of the remote project folder `name` into a folder of the projects root that is
// claimed (created empty) before the job is queued, so two restores never share one: the name
// itself when it is free, else "<name>-restaure-<YYYYMMDD-HHMM>". "PROJECT_NOT_FOUND" for a name
// that is not a project ID, "BACKUP_NOT_FOUND". The job fails with "RESTORE_NOT_A_PROJECT" when the
// copy holds no projet.json; its output is the folder's name.
Result<Job> RestoreProject(const BackupDeps& s, std::string_view targetID, std::string_view name);

// The folder name tried for a restore of `name` whose own name is taken, at the local time `at`:
// "<name>-restaure-<YYYYMMDD-HHMM>", then with "-2", "-3"… for later tries (`attempt` from 1),
// cut to its last 64 bytes without leading hyphens when longer.
std::string RestoreFolderName(std::string_view name, const std::tm& at, int attempt = 1);

// Creates the first free folder for the restore of `name` in `root` and returns its name.
Result<std::string> ClaimRestoreFolder(const std::filesystem::path& root, std::string_view name);

}  // namespace studio
