#include "studio/config/backup_target.h"

#include <algorithm>
#include <set>

#include "studio/core/strings.h"

namespace studio {
namespace {

bool allOf(std::string_view s, std::string_view extra, bool lowerOnly = false) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        if (c >= 'a' && c <= 'z') return true;
        if (c >= '0' && c <= '9') return true;
        if (!lowerOnly && c >= 'A' && c <= 'Z') return true;
        return extra.find(c) != std::string_view::npos;
    });
}

// An absolute address with the scheme "https" and a non-empty host.
bool httpsWithHost(std::string_view u) {
    auto colon = u.find(':');
    if (colon == std::string_view::npos || ToLowerASCII(u.substr(0, colon)) != "https") return false;
    u.remove_prefix(colon + 1);
    if (!u.starts_with("//")) return false;
    u.remove_prefix(2);
    std::string_view authority = u.substr(0, u.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with("[")) return host.find(']') != std::string_view::npos && host.size() > 2;
    host = host.substr(0, host.find(':'));
    return !host.empty() && host.find_first_of(" \t") == std::string_view::npos;
}

bool sftpHost(std::string_view e) {
    auto colon = e.find(':');
    std::string_view host = e.substr(0, colon);
    if (host.empty() || !allOf(host, ".-")) return false;
    if (colon == std::string_view::npos) return true;
    std::string_view port = e.substr(colon + 1);
    return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<> validateBackups(const std::vector<BackupTarget>& targets) {
    static const std::set<std::string> types = {"s3", "drive", "onedrive", "dropbox", "webdav", "sftp", "remote"};
    std::set<std::string> seen;
    for (auto& t : targets) {
        if (t.ID.empty() || t.ID.size() > 24 || !allOf(t.ID, "", true) || !seen.insert(t.ID).second)
            return Fail("BACKUP_ID_INVALID");
        if (!types.contains(t.Type)) return Fail("BACKUP_TYPE_INVALID");
        if (TrimSpace(t.Name).empty() || t.Name.size() > 80) return Fail("BACKUP_NAME_INVALID");
        if (!allOf(t.Path, " _.-/") || t.Path.find("..") != std::string::npos ||
            !allOf(t.Bucket, " _.-"))
            return Fail("BACKUP_PATH_INVALID");
        if (t.Type == "s3") {
            if (!t.Endpoint.empty() && !httpsWithHost(t.Endpoint)) return Fail("BACKUP_ENDPOINT_HTTPS");
            if (t.Bucket.empty() || t.AccessKeyID.empty()) return Fail("BACKUP_S3_INCOMPLETE");
        } else if (t.Type == "webdav") {
            if (!httpsWithHost(t.Endpoint)) return Fail("BACKUP_ENDPOINT_HTTPS");
        } else if (t.Type == "sftp") {
            if (!sftpHost(t.Endpoint)) return Fail("BACKUP_HOST_INVALID");
        } else if (t.Type == "remote") {
            if (t.Remote.empty() || t.Remote.size() > 64 || !allOf(t.Remote, "_-")) return Fail("BACKUP_REMOTE_INVALID");
        }
    }
    return {};
}

}  // namespace studio
