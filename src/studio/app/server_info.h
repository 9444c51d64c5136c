#pragma once
// server.json: where the running studio listens, for other processes (the MCP bridge). A hint
// only: readers check the port answers. One studio at a time owns it: the one that holds the
// lock beside it, which the system releases when that process ends, however it ends.
#include <filesystem>
#include <optional>

namespace studio {

struct ServerInfo {
    int port = 0;
    int pid = 0;
};

std::filesystem::path ServerInfoPath();
// Writes {"port":…,"pid":…} compactly with permissions 0600; errors are ignored.
void WriteServerInfo(int port);
std::optional<ServerInfo> ReadServerInfo();

// Takes server.json for this process and writes it with the port. When another running studio
// owns it, the file is left alone and the result is that studio's entry (or an empty entry when
// the file cannot be read); nullopt when this process now owns it.
std::optional<ServerInfo> ClaimServerInfo(int port);
// At a clean exit: removes server.json if it still names this process.
void ReleaseServerInfo();

}  // namespace studio
