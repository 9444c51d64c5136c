#pragma once
// The application menu as GTK shows it: a menu bar of GMenu models, one application action per
// item ("app.item<N>"), separators as sections, accelerators set on the actions.
#include <functional>
#include <string>
#include <vector>

#include "desktop/app_menu.h"

typedef struct _GtkApplication GtkApplication;

namespace studio::desktop {

// On the main loop, at the application's startup. `chosen` runs on the main loop with the item
// the user picked; the items must outlive the application.
void InstallMenuBar(GtkApplication* app, const AppMenu& menu, std::function<void(const MenuItem&)> chosen);

// The menu bar as the application holds it, read back from GTK: one line per submenu,
// "menu <title> | <label> [<accel>] | - | …" (a "-" where a separator is).
std::vector<std::string> DescribeMenuBar(GtkApplication* app);

}  // namespace studio::desktop
