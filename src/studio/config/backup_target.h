#pragma once
// A backup destination as the settings store it, and the validation of the whole list.
#include <string>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

struct BackupTarget {
    std::string ID, Name, Type, Endpoint, Region, AccessKeyID, User, Bucket, Path, Remote;
    bool Connected = false;
};

// The first rule broken, in list order: "BACKUP_ID_INVALID", "BACKUP_TYPE_INVALID", … ; nothing
// when every target is sound.
Result<> validateBackups(const std::vector<BackupTarget>& targets);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::BackupTarget> = std::tuple{
    json::field("id", &BackupTarget::ID),
    json::field("name", &BackupTarget::Name),
    json::field("type", &BackupTarget::Type),
    json::field("endpoint", &BackupTarget::Endpoint, json::omitEmpty),
    json::field("region", &BackupTarget::Region, json::omitEmpty),
    json::field("accessKeyId", &BackupTarget::AccessKeyID, json::omitEmpty),
    json::field("user", &BackupTarget::User, json::omitEmpty),
    json::field("bucket", &BackupTarget::Bucket, json::omitEmpty),
    json::field("path", &BackupTarget::Path, json::omitEmpty),
    json::field("remote", &BackupTarget::Remote, json::omitEmpty),
    json::field("connected", &BackupTarget::Connected, json::omitEmpty),
};
