#pragma once
// The desktop shell: one window with a web view, an application menu, events to the page and a
// native file dialog. This interface is what the studio asks of any shell; shell-gtk.cpp is the
// Linux one (GTK 3 + WebKitGTK), a macOS shell would implement the same.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app_menu.h"
#include "studio/core/error.h"

namespace studio::http {
class Handler;
}

namespace studio::desktop {

// What the studio may do with a running shell. Every operation may be called from any thread.
class ShellContext {
  public:
    virtual ~ShellContext() = default;
    virtual void Show() = 0;  // the window, brought to the front
    virtual void Hide() = 0;
    virtual void Quit() = 0;
    // Dispatches `new CustomEvent(event, {detail: arg})` on the page's window object.
    virtual void Emit(std::string_view event, std::string_view arg) = 0;
    // A native dialog choosing several existing files; blocks the caller until it closes. Empty
    // when cancelled or when the shell is closing.
    virtual Result<std::vector<std::string>> OpenMultipleFilesDialog(const std::string& title) = 0;
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct ShellOptions {
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    bool resizable = true;
    Rgba background;
    std::string aboutTitle, aboutMessage;  // the platform's own About box, where it has one
    AppMenu menu;
    // Every request of the web view to the shell's own scheme goes to this handler.
    std::shared_ptr<const http::Handler> assets;
    // Where the window starts. Empty: the shell's own scheme (StartURL()). WebKitGTK plays no
    // <video>/<audio> from a custom scheme, so the studio passes its loopback server when bound.
    std::string startURL;
    std::function<void(std::shared_ptr<ShellContext>)> onStartup;  // once, as the window opens
    std::function<void()> onShutdown;                              // once, when the application quits
};

// The scheme under which the shell hands requests to `assets`; its host is http::kShellHost.
inline constexpr std::string_view kScheme = "orvalis";
std::string SchemeStartURL();  // "orvalis://orvalis/"

// Runs the application until it quits. Fails when it cannot start (no display).
Result<> RunShell(ShellOptions options);

}  // namespace studio::desktop
