#pragma once
// The MCP server on standard input and output: JSON-RPC 2.0, one message per line. It lists the
// tools itself and forwards every call to the tool endpoint of the running studio, which it finds
// through server.json and starts when nothing answers. Only a studio that proves the token of
// server.json is believed (server_info.h). It holds no project state.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/core/json.h"

namespace studio {

struct McpOptions {
    std::filesystem::path serverFile;  // server.json of the running studio
    std::function<void()> launch;      // starts the studio when no probe answers
    int probes = 60;                   // after the launch, each after one gap
    std::chrono::milliseconds probeGap{500};
    std::chrono::milliseconds probeLimit{2000};
    std::chrono::milliseconds callLimit{600000};
    bool approval = false;  // asks the studio to park paid calls for the user's approval
    std::string version;
};

class McpServer {
  public:
    explicit McpServer(McpOptions options) : opts_(std::move(options)) {}

    // Reads lines from `in` until its end (success) and writes each reply as one line to `out`;
    // a read or write failure ends it with that error.
    Result<> Serve(int in, int out);
    // The reply line (without its line feed) for one input line; empty for a notification or a
    // blank line.
    std::string Handle(std::string_view line);

  private:
    // The studio found: its address, and the token of server.json with which it proves itself.
    struct Found {
        std::string base;  // "http://127.0.0.1:<port>"
        std::string token;
        pid_t pid = 0;
    };
    std::string callTool(const std::string& name, const json::Value& args);
    Result<Found> appBase();
    // The studio named by the server file when its process is alive and it answers with the
    // proof of the file's token.
    std::optional<Found> probe();

    McpOptions opts_;
    std::optional<Found> studio_;  // kept until a call fails at the transport level or unproven
};

}  // namespace studio
