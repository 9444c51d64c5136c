#pragma once
// The MCP server on standard input and output: JSON-RPC 2.0, one message per line. It lists the
// tools itself and forwards every call to the tool endpoint of the running studio, which it finds
// through server.json and starts when nothing answers. It holds no project state.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "studio/core/error.h"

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
    std::string callTool(std::string_view params);
    Result<std::string> appBase();
    std::optional<std::string> probe();

    McpOptions opts_;
    std::optional<std::string> base_;  // kept until a call fails at the transport level
};

}  // namespace studio
