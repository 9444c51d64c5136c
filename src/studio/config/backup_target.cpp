/*
 * Checks a list of backup targets one after another and returns the code of the first rule broken.
 * For each target the common rules run first, in the order ID, type, name, then path and bucket,
 * and the rules of its own type follow. The drive, onedrive and dropbox types have no rules of
 * their own.
 */
#include "studio/config/backup_target.h"

#include <algorithm>
#include <set>

#include "studio/core/codes.h"
#include "studio/core/strings.h"

namespace studio {
namespace {

// An empty string passes, so callers that need a value test for emptiness themselves. Only ASCII
// letters and digits count.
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
    // A bracketed IPv6 host contains colons itself, so it is handled before the cut at the port.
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
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<> ValidateBackups(const std::vector<BackupTarget>& targets) {
    static const std::set<std::string> types = {"s3", "drive", "onedrive", "dropbox", "webdav", "sftp", "remote"};
    std::set<std::string> seen;
    for (auto& t : targets) {
        // The insert both records the ID and finds duplicates: a second target with the same ID
        // gets false here. It stands last, so only a well-formed ID is recorded.
        if (t.id.empty() || t.id.size() > 24 || !allOf(t.id, "", true) || !seen.insert(t.id).second)
            return Fail(codes::kBackupIDInvalid);
        if (!types.contains(t.type)) return Fail(codes::kBackupTypeInvalid);
        if (TrimSpace(t.name).empty() || t.name.size() > 80) return Fail(codes::kBackupNameInvalid);
        if (!allOf(t.path, " _.-/") || t.path.find("..") != std::string::npos || !allOf(t.bucket, " _.-"))
            return Fail(codes::kBackupPathInvalid);
        if (t.type == "s3") {
            // An s3 target may leave the endpoint empty. For webdav the same empty text fails,
            // because it has no colon to end a scheme.
            if (!t.endpoint.empty() && !httpsWithHost(t.endpoint)) return Fail(codes::kBackupEndpointHTTPS);
            if (t.bucket.empty() || t.accessKeyId.empty()) return Fail(codes::kBackupS3Incomplete);
        } else if (t.type == "webdav") {
            if (!httpsWithHost(t.endpoint)) return Fail(codes::kBackupEndpointHTTPS);
        } else if (t.type == "sftp") {
            if (!sftpHost(t.endpoint)) return Fail(codes::kBackupHostInvalid);
        } else if (t.type == "remote") {
            // The name reaches rclone as the start of an argument: one that begins with "-" is a flag.
            if (t.remote.empty() || t.remote.size() > 64 || !allOf(t.remote, "_-") || t.remote.front() == '-')
                return Fail(codes::kBackupRemoteInvalid);
        }
    }
    return {};
}

}  // namespace studio
