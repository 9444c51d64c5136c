#include "studio/app/server_info.h"

#include <unistd.h>

#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/platform/dirs.h"

template <>
inline constexpr auto studio::json::fields<studio::ServerInfo> = std::tuple{
    json::field("port", &ServerInfo::port),
    json::field("pid", &ServerInfo::pid),
};

namespace studio {

std::filesystem::path ServerInfoPath() { return SupportDir() / "server.json"; }

void WriteServerInfo(int port) {
    ServerInfo info{port, static_cast<int>(::getpid())};
    (void)WriteFileAtomic(ServerInfoPath(), json::Encode(info), 0600);
}

}  // namespace studio
