/*
 * Builds the menu through StudioMenu and checks it as plain data, without a toolkit. The first
 * test walks the studio's own submenu beside a table of expected items and runs them against a
 * context that records the calls, so their order is compared too. The second checks the standard
 * actions of the other two menus and that no accelerator occurs twice.
 */
#include "desktop/app_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell.h"

namespace studio::desktop {
namespace {

// Records what the menu asks of the shell, in order.
class RecordingContext : public ShellContext {
  public:
    // One string per call, in call order; Emit joins event and argument with a space, as in
    // "studio:nav about".
    std::vector<std::string> calls;
    void Show() override { calls.push_back("show"); }
    void Hide() override { calls.push_back("hide"); }
    void Quit() override { calls.push_back("quit"); }
    void Emit(std::string_view event, std::string_view arg) override {
        calls.push_back(std::string(event) + " " + std::string(arg));
    }
    Result<std::vector<std::string>> OpenMultipleFilesDialog(const std::string&) override {
        return std::vector<std::string>{};
    }
};

// One expected row. An empty label stands for a separator, whose calls are not looked at.
struct AppItem {
    const char* label;
    const char* accel;
    std::vector<std::string> calls;
};

std::vector<AppItem> expected(bool english) {
    return {
        {english ? "About Orvalis" : "À propos d'Orvalis", "", {"show", "studio:nav about"}},
        {"", "", {}},
        {english ? "Settings…" : "Réglages…", "<Primary>comma", {"show", "studio:nav settings"}},
        {english ? "Models and tools…" : "Modèles et outils…", "<Primary><Shift>m", {"show", "studio:nav models"}},
        {"", "", {}},
        {english ? "Hide Orvalis" : "Masquer Orvalis", "<Primary>h", {"hide"}},
        {english ? "Quit Orvalis" : "Quitter Orvalis", "<Primary>q", {"quit"}},
    };
}

TEST(StudioMenu, OrvalisSubmenuByLanguage) {
    struct Case {
        const char* language;
        bool english;
    };
    // Only the exact string "en" gives English: "EN", "de" and the empty string get the French
    // labels.
    for (auto [language, english] :
         {Case{"en", true}, Case{"fr", false}, Case{"", false}, Case{"EN", false}, Case{"de", false}}) {
        SCOPED_TRACE(language);
        AppMenu menu = StudioMenu(language);
        // Fatal on a mismatch, since the indexes below would run past the end.
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].title, "Orvalis");
        EXPECT_EQ(menu[1].title, english ? "Edit" : "Édition");
        EXPECT_EQ(menu[2].title, english ? "Window" : "Fenêtre");
        auto want = expected(english);
        ASSERT_EQ(menu[0].items.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const MenuItem& item = menu[0].items[i];
            EXPECT_EQ(item.label, want[i].label);
            EXPECT_EQ(item.accel, want[i].accel);
            EXPECT_EQ(item.standard, StandardAction::None);
            if (item.Separator()) continue;
            ASSERT_TRUE(item.run) << item.label;
            // A fresh context per item, so that its calls are compared alone.
            RecordingContext ctx;
            item.run(ctx);
            EXPECT_EQ(ctx.calls, want[i].calls) << item.label;
        }
    }
}

TEST(StudioMenu, StandardMenusAreTheShellsOwn) {
    AppMenu menu = StudioMenu("en");
    std::vector<StandardAction> edit, window;
    // Separators are skipped here because their action defaults to None. The Window loop skips
    // nothing, so a separator there would fail the comparison.
    for (const auto& item : menu[1].items)
        if (!item.Separator()) edit.push_back(item.standard);
    for (const auto& item : menu[2].items) window.push_back(item.standard);
    using A = StandardAction;
    EXPECT_EQ(edit, (std::vector{A::Undo, A::Redo, A::Cut, A::Copy, A::Paste, A::PasteAndMatchStyle, A::Delete,
                                 A::SelectAll}));
    EXPECT_EQ(window, (std::vector{A::Minimise, A::Zoom, A::FullScreen}));
    // No two items share a shortcut: GTK would give it to one of them only.
    std::vector<std::string> accels;
    for (const auto& sub : menu)
        for (const auto& item : sub.items)
            if (!item.accel.empty()) accels.push_back(item.accel);
    // Sorting puts equal accelerators side by side, where adjacent_find can see them.
    std::sort(accels.begin(), accels.end());
    EXPECT_EQ(std::adjacent_find(accels.begin(), accels.end()), accels.end());
}

}  // namespace
}  // namespace studio::desktop
