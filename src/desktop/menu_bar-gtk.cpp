/*
 * Translates the menu data into GMenu models and reads them back as text. InstallMenuBar makes one
 * application action per item, ties the menu entry and its accelerator to that action by name, and
 * routes its activation to the shared callback. DescribeMenuBar walks the installed models from
 * bar to submenu to section and asks the application for the accelerators, so it shows what GTK
 * holds and not what was passed in.
 */
#include "desktop/menu_bar-gtk.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace studio::desktop {
namespace {

// What one action's handler needs. The callback is shared between the items; the item is a pointer
// into the caller's menu, not a copy.
struct Activation {
    std::shared_ptr<std::function<void(const MenuItem&)>> chosen;
    const MenuItem* item;
};

// Empty when the attribute is missing or not a string. GLib returns a copy, hence g_free, which
// accepts null.
std::string attribute(GMenuModel* model, int i, const char* name) {
    char* v = nullptr;
    g_menu_model_get_item_attribute(model, i, name, "s", &v);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

}  // namespace

void InstallMenuBar(GtkApplication* app, const AppMenu& menu, std::function<void(const MenuItem&)> chosen) {
    auto shared = std::make_shared<std::function<void(const MenuItem&)>>(std::move(chosen));
    GMenu* bar = g_menu_new();
    // Counts across submenus and skips separators, so action names stay unique: five items in the
    // first submenu become item0 to item4, and the next submenu starts at item5.
    int n = 0;
    for (const Submenu& sub : menu) {
        GMenu* submenu = g_menu_new();
        GMenu* section = g_menu_new();
        // Captures section by reference, so it closes whichever one is current. The submenu takes
        // its own reference, and ours is dropped.
        auto endSection = [&] {
            g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
        };
        for (const MenuItem& item : sub.items) {
            if (item.Separator()) {  // GMenu draws a separator between sections
                endSection();
                section = g_menu_new();
                continue;
            }
            std::string name = fmt::format("item{}", n++);
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                    auto* a = static_cast<Activation*>(p);
                    (*a->chosen)(*a->item);
                }),
                new Activation{shared, &item}, [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); },
                GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
            g_object_unref(action);
            std::string detailed = "app." + name;
            g_menu_append(section, item.label.c_str(), detailed.c_str());
            if (!item.accel.empty()) {
                const char* accels[] = {item.accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
            }
        }
        // The last section has no separator after it; without this call its items would not
        // appear.
        endSection();
        g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
    gtk_application_set_menubar(app, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

std::vector<std::string> DescribeMenuBar(GtkApplication* app) {
    std::vector<std::string> lines;
    // Borrowed from the application and so not released, unlike the links below, which come with a
    // reference. With no menu bar the result is empty.
    GMenuModel* bar = gtk_application_get_menubar(app);
    for (int i = 0; bar && i < g_menu_model_get_n_items(bar); ++i) {
        std::string line = "menu " + attribute(bar, i, G_MENU_ATTRIBUTE_LABEL);
        GMenuModel* sub = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
        for (int s = 0; sub && s < g_menu_model_get_n_items(sub); ++s) {
            // Two sections holding A and B under the title T give "menu T | A | - | B".
            if (s > 0) line += " | -";
            GMenuModel* section = g_menu_model_get_item_link(sub, s, G_MENU_LINK_SECTION);
            for (int k = 0; section && k < g_menu_model_get_n_items(section); ++k) {
                std::string accel;
                std::string action = attribute(section, k, G_MENU_ATTRIBUTE_ACTION);
                if (!action.empty()) {
                    gchar** accels = gtk_application_get_accels_for_action(app, action.c_str());
                    if (accels && accels[0]) accel = accels[0];
                    g_strfreev(accels);
                }
                line +=
                    " | " + attribute(section, k, G_MENU_ATTRIBUTE_LABEL) + (accel.empty() ? "" : " [" + accel + "]");
            }
            if (section) g_object_unref(section);
        }
        if (sub) g_object_unref(sub);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace studio::desktop
