#pragma once
// The application menu as data: the "Orvalis" submenu with its six items, then the standard Edit
// and Window menus, labelled in French, or in English when the settings language is "en". The
// shell renders it; the studio's own items run against the shell's context.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace studio::desktop {

class ShellContext;

// Items the shell implements itself (editing commands of the web view, window management).
enum class StandardAction {
    None,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    PasteAndMatchStyle,
    Delete,
    SelectAll,
    Minimise,
    Zoom,
    FullScreen
};

struct MenuItem {
    std::string label;  // empty: a separator
    // GTK accelerator notation; "<Primary>" is Ctrl on Linux and Command on macOS. Empty: none.
    std::string accel;
    StandardAction standard = StandardAction::None;
    std::function<void(ShellContext&)> run;  // items that are not standard
    bool Separator() const { return label.empty(); }
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

using AppMenu = std::vector<Submenu>;

// The event through which the menu asks the page to navigate; its one argument is "about",
// "settings", "models" or a page name.
inline constexpr std::string_view kNavEvent = "studio:nav";

AppMenu StudioMenu(std::string_view language);

}  // namespace studio::desktop
