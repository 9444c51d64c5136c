#pragma once
// Starting the user's studio when the MCP bridge finds none running. The studio must outlive the
// bridge (its MCP client may close it at any moment), so it is never a child that waits on it.
#include <filesystem>
#include <string>
#include <vector>

namespace studio {

struct LaunchCommand {
    std::vector<std::string> argv;
    bool wait = false;  // run to completion (an opener that returns at once), else start detached
};

namespace on_macos {
// "/usr/bin/open -g <bundle>" from inside an application bundle, else "/usr/bin/open -g -a Orvalis".
LaunchCommand StudioLaunch(const std::filesystem::path& executable);
}  // namespace on_macos
namespace on_linux {
// This executable again: in desktop mode when there is a display, else in browser mode without
// opening a browser.
LaunchCommand StudioLaunch(const std::filesystem::path& executable, bool display);
}  // namespace on_linux

// The command for this machine and this executable.
LaunchCommand StudioLaunch();
// Runs it; its outcome is not looked at, the probes that follow tell whether a studio came up.
void LaunchStudio(const LaunchCommand& cmd);

}  // namespace studio
