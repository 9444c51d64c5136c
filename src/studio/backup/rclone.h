#pragma once
// The rclone driver: every backup operation reaches its target through a command built here. The
// remote of an s3, sftp or webdav target is defined on the fly in the command's environment
// (RCLONE_CONFIG_<NAME>_<KEY>), so the studio never writes a password or key to a file; the OAuth
// services (drive, onedrive, dropbox) live in the studio's own rclone.conf, which rclone writes
// during a connection; a "remote" target names a remote of the user's own rclone configuration.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/config/backup_target.h"
#include "studio/core/error.h"
#include "studio/core/process.h"
#include "studio/jobs/job_ctx.h"

namespace studio {

class Config;

struct RcloneCommand {
    Command cmd;         // rclone, "--config <studio file>" first (all types but "remote"), then the arguments
    std::string remote;  // the target's remote specification with its path: "studiob2:media/clients", "perso:"
};

// The studio's own rclone configuration: "rclone.conf" in the support folder.
std::filesystem::path RcloneConfig();

// The target with that ID in the current settings, else "BACKUP_NOT_FOUND".
Result<BackupTarget> FindBackupTarget(const Config& cfg, std::string_view id);

// rclone's obscured form of a password, which travels on rclone's standard input; any failure is
// "RCLONE_OBSCURE_FAILED".
Result<std::string> RcloneObscure(std::string_view password);

// The command that runs rclone with `args` against the target: "COMPONENT_MISSING:rclone",
// "BACKUP_SECRET_MISSING" (s3 without its secret), "BACKUP_NOT_CONNECTED" (OAuth type not yet
// connected), "RCLONE_OBSCURE_FAILED". The secret is read from the keyring at each call.
Result<RcloneCommand> RcloneCmd(std::vector<std::string> args, const BackupTarget& target);

// "studio" and the ID, or the target's own remote for the type "remote".
std::string RemoteName(const BackupTarget& target);

// `child` under a remote specification: directly after a trailing ":", otherwise after a "/".
std::string JoinRemote(std::string_view spec, std::string_view child);

// Reads rclone's statistics lines: the fraction from the first percentage, the detail from the
// label and the figures ("Envoi 8 MiB / 28 MiB, 28%, 8 MiB/s, ETA 1s").
ProgressParser RcloneProgress(std::string label, std::string key = {});

}  // namespace studio
