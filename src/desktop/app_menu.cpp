/*
 * Builds the window's menu bar: application, edit and window submenus, labelled in French or
 * English. StudioMenu picks one label table and makes the items from it. An item either carries a
 * StandardAction or has the action None and a callback that acts on the ShellContext it is given.
 */
#include "desktop/app_menu.h"

#include "desktop/shell.h"

namespace studio::desktop {
namespace {

// Both tables fill this by position. All members have the same type, so a swapped pair still
// compiles; add a label at the same place here and in both tables.
struct Labels {
    const char *about, *settings, *models, *hide, *quit;
    const char *edit, *undo, *redo, *cut, *copy, *paste, *pasteMatch, *del, *selectAll;
    const char *window, *minimise, *zoom, *fullScreen;
};

// The labels end with the one ellipsis character, not three dots.
constexpr Labels kFrench = {
    "À propos d'Orvalis",
    "Réglages…",
    "Modèles et outils…",
    "Masquer Orvalis",
    "Quitter Orvalis",
    "Édition",
    "Annuler",
    "Rétablir",
    "Couper",
    "Copier",
    "Coller",
    "Coller et adapter le style",
    "Supprimer",
    "Tout sélectionner",
    "Fenêtre",
    "Réduire",
    "Zoom",
    "Plein écran",
};
// Same order as the struct, read across each row.
constexpr Labels kEnglish = {
    "About Orvalis", "Settings…",    "Models and tools…",
    "Hide Orvalis",  "Quit Orvalis", "Edit",
    "Undo",          "Redo",         "Cut",
    "Copy",          "Paste",        "Paste and Match Style",
    "Delete",        "Select All",   "Window",
    "Minimise",      "Zoom",         "Full Screen",
};

// The callback keeps its own copy of page, as it runs long after this call. Show comes before Emit
// so that the page is not changed behind a hidden window.
MenuItem nav(const char* label, std::string accel, std::string page) {
    return {label, std::move(accel), StandardAction::None, [page = std::move(page)](ShellContext& ctx) {
                ctx.Show();
                ctx.Emit(kNavEvent, page);
            }};
}

// The empty callback leaves the work to the action.
MenuItem standard(const char* label, std::string accel, StandardAction a) { return {label, std::move(accel), a, {}}; }

}  // namespace

AppMenu StudioMenu(std::string_view language) {
    // Just the exact text "en" gives English; an empty or unknown language falls back to French.
    const Labels& l = language == "en" ? kEnglish : kFrench;
    Submenu app{"Orvalis",
                {
                    nav(l.about, "", "about"),
                    MenuItem{},
                    nav(l.settings, "<Primary>comma", "settings"),
                    nav(l.models, "<Primary><Shift>m", "models"),
                    MenuItem{},
                    {l.hide, "<Primary>h", StandardAction::None, [](ShellContext& ctx) { ctx.Hide(); }},
                    {l.quit, "<Primary>q", StandardAction::None, [](ShellContext& ctx) { ctx.Quit(); }},
                }};
    // These carry no callback, so each must name its StandardAction.
    Submenu edit{l.edit,
                 {
                     standard(l.undo, "<Primary>z", StandardAction::Undo),
                     standard(l.redo, "<Primary><Shift>z", StandardAction::Redo),
                     MenuItem{},
                     standard(l.cut, "<Primary>x", StandardAction::Cut),
                     standard(l.copy, "<Primary>c", StandardAction::Copy),
                     standard(l.paste, "<Primary>v", StandardAction::Paste),
                     standard(l.pasteMatch, "<Primary><Shift>v", StandardAction::PasteAndMatchStyle),
                     standard(l.del, "", StandardAction::Delete),
                     standard(l.selectAll, "<Primary>a", StandardAction::SelectAll),
                 }};
    // Minimise has <Primary>m, which is why the models item above adds Shift.
    Submenu window{l.window,
                   {
                       standard(l.minimise, "<Primary>m", StandardAction::Minimise),
                       standard(l.zoom, "", StandardAction::Zoom),
                       standard(l.fullScreen, "F11", StandardAction::FullScreen),
                   }};
    return {std::move(app), std::move(edit), std::move(window)};
}

}  // namespace studio::desktop
