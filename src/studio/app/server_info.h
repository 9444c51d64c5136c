#pragma once
// server.json: where the running studio listens, for other processes (the MCP bridge). A hint
// only: it stays behind after exit, so readers check the port answers.
#include <filesystem>

namespace studio {

std::filesystem::path ServerInfoPath();
// Writes {"port":…,"pid":…} compactly with permissions 0600; errors are ignored.
void WriteServerInfo(int port);

struct ServerInfo {
    int port = 0;
    int pid = 0;
};

}  // namespace studio
