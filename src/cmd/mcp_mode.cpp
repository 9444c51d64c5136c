// MCP mode: the studio's tools for an MCP client on standard input/output. No root object, no
// window, no HTTP server: calls go to the running studio. Standard output carries the protocol
// only; everything else goes to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "modes.h"
#include "studio/app/server_info.h"
#include "studio/bridge/mcp_server.h"
#include "studio/bridge/studio_launch.h"
#include "studio/core/log.h"

namespace studio::cmd {

int RunMCP() {
    signal(SIGPIPE, SIG_IGN);  // a client that went away is a write error, not a silent death
    const char* approval = std::getenv("ORVALIS_APPROVAL");
    McpServer server({.serverFile = ServerInfoPath(),
                      .launch = [] { LaunchStudio(StudioLaunch()); },
                      .approval = approval && std::string_view(approval) == "1",
                      .version = kVersion});
    if (auto r = server.Serve(STDIN_FILENO, STDOUT_FILENO); !r) {
        LogLine(r.error().text);
        return 1;
    }
    return 0;
}

}  // namespace studio::cmd
