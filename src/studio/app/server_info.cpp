#include "studio/app/server_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/platform/dirs.h"

template <>
inline constexpr auto studio::json::fields<studio::ServerInfo> = std::tuple{
    json::field("port", &ServerInfo::port),
    json::field("pid", &ServerInfo::pid),
};

namespace studio {
namespace {

std::mutex ownerMu;
int ownerFd = -1;     // the held lock; open until the process ends. Guarded by ownerMu.
bool claimed = false;  // this process wrote server.json. Guarded by ownerMu.

std::filesystem::path lockPath() { return SupportDir() / "server.json.lock"; }

}  // namespace

std::filesystem::path ServerInfoPath() { return SupportDir() / "server.json"; }

void WriteServerInfo(int port) {
    ServerInfo info{port, static_cast<int>(::getpid())};
    (void)WriteFileAtomic(ServerInfoPath(), json::Encode(info), 0600);
}

std::optional<ServerInfo> ReadServerInfo() {
    auto text = ReadFile(ServerInfoPath());
    if (!text) return std::nullopt;
    ServerInfo info;
    if (!json::DecodeInto(*text, info)) return std::nullopt;
    return info;
}

std::optional<ServerInfo> ClaimServerInfo(int port) {
    std::lock_guard lock(ownerMu);
    if (ownerFd < 0) {
        std::error_code ec;
        std::filesystem::create_directories(SupportDir(), ec);
        UniqueFd fd = OpenFd(lockPath().c_str(), O_RDWR | O_CREAT, 0600);
        // No lock file at all (a read-only folder): write as before rather than never.
        if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return ReadServerInfo().value_or(ServerInfo{});
        ownerFd = fd.Release();
    }
    WriteServerInfo(port);
    claimed = true;
    return std::nullopt;
}

void ReleaseServerInfo() {
    std::lock_guard lock(ownerMu);
    if (!claimed) return;
    if (auto info = ReadServerInfo(); info && info->pid == static_cast<int>(::getpid())) {
        std::error_code ec;
        std::filesystem::remove(ServerInfoPath(), ec);
    }
}

}  // namespace studio
