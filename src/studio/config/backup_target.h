#pragma once
// A backup destination as the settings store it, and the validation of the whole list.
#include <string>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

struct BackupTarget {
    std::string id, name, type, endpoint, region, accessKeyId, user, bucket, path, remote;
    bool connected = false;
};

// The first rule broken, in list order: "BACKUP_ID_INVALID", "BACKUP_TYPE_INVALID", … ; nothing
// when every target is sound.
Result<> ValidateBackups(const std::vector<BackupTarget>& targets);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::BackupTarget> = std::tuple{
    json::field("id", &BackupTarget::id),
    json::field("name", &BackupTarget::name),
    json::field("type", &BackupTarget::type),
    json::field("endpoint", &BackupTarget::endpoint, json::omitEmpty),
    json::field("region", &BackupTarget::region, json::omitEmpty),
    json::field("accessKeyId", &BackupTarget::accessKeyId, json::omitEmpty),
    json::field("user", &BackupTarget::user, json::omitEmpty),
    json::field("bucket", &BackupTarget::bucket, json::omitEmpty),
    json::field("path", &BackupTarget::path, json::omitEmpty),
    json::field("remote", &BackupTarget::remote, json::omitEmpty),
    json::field("connected", &BackupTarget::connected, json::omitEmpty),
};
