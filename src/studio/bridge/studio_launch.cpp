/*
 * Builds the command line that brings up a studio, then runs it. The two platform functions
 * compute a LaunchCommand from their arguments alone, so both can be checked on one machine, while
 * the overload without parameters feeds them this process's own path and display variables.
 * LaunchStudio either waits for the command or detaches it, as its wait flag says.
 */
#include "studio/bridge/studio_launch.h"

#include <cstdlib>

#include "studio/core/log.h"
#include "studio/core/process.h"

namespace studio {

LaunchCommand on_macos::StudioLaunch(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    // The first ".app/" decides, so of nested bundles the outer one is opened; at + 4 keeps ".app"
    // and drops the slash.
    if (auto at = path.find(".app/"); at != std::string::npos && at > 0)
        return {.argv = {"/usr/bin/open", "-g", path.substr(0, at + 4)}, .wait = true};
    return {.argv = {"/usr/bin/open", "-g", "-a", "Orvalis"}, .wait = true};
}

LaunchCommand on_linux::StudioLaunch(const std::filesystem::path& executable, bool display) {
    if (display) return {.argv = {executable.string()}};
    return {.argv = {executable.string(), "-browser", "-open=false"}};
}

LaunchCommand StudioLaunch() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
#ifdef __APPLE__
    return on_macos::StudioLaunch(self);
#else
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as no display.
        return v && *v;
    };
    return on_linux::StudioLaunch(self, set("DISPLAY") || set("WAYLAND_DISPLAY"));
#endif
}

void LaunchStudio(const LaunchCommand& cmd) {
    // This check also makes argv.begin() + 1 below valid.
    if (cmd.argv.empty() || cmd.argv[0].empty()) return;
    Command c{.program = cmd.argv[0], .args = {cmd.argv.begin() + 1, cmd.argv.end()}};
    if (cmd.wait) {
        (void)RunCapture(c);
        return;
    }
    if (auto r = StartDetached(c); !r) LogLine("mcp: " + r.error().text);
}

}  // namespace studio
