// The Linux shell: GtkApplication, one window holding a WebKitGTK web view, the application menu
// as a menu bar (menu_bar-gtk.cpp), events to the page through evaluated script, and the file
// dialog (file_dialog-gtk.cpp); Back and Forward keys and mouse buttons drive the page's history.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/file_dialog-gtk.h"
#include "desktop/main_loop-gtk.h"
#include "desktop/menu_bar-gtk.h"
#include "desktop/scheme-gtk.h"
#include "desktop/shell.h"
#include "studio/core/codes.h"
#include "studio/core/json.h"
#include "studio/core/json_fields.h"
#include "studio/platform/dirs.h"

namespace studio::desktop {
namespace {

// Test hook, off unless set: a script file injected into every page the window loads. Its
// `window.webkit.messageHandlers.orvalisTest.postMessage(text)` calls, the loads and the menu
// as installed are printed on standard error as "shell-test: …" lines.
constexpr const char* kTestScriptEnv = "ORVALIS_SHELL_TEST_SCRIPT";
constexpr const char* kTestHandler = "orvalisTest";

void testLine(const std::string& text) {
    std::fprintf(stderr, "shell-test: %s\n", text.c_str());
    std::fflush(stderr);
}

// "scheme://host[:port]/" of an address, the part every page of the window shares.
std::string originOf(const std::string& uri) {
    auto sep = uri.find("://");
    if (sep == std::string::npos) return uri;
    auto slash = uri.find('/', sep + 3);
    return slash == std::string::npos ? uri + "/" : uri.substr(0, slash + 1);
}

class GtkShell final : public ShellContext, public std::enable_shared_from_this<GtkShell> {
  public:
    explicit GtkShell(ShellOptions o)
        : o_(std::move(o)), bridge_(o_.assets), dialogs_([this] { return window_ ? GTK_WINDOW(window_) : nullptr; }) {
        if (const char* p = std::getenv(kTestScriptEnv); p && *p) {
            std::ifstream in(p);
            std::stringstream ss;
            ss << in.rdbuf();
            testScript_ = ss.str();
            testing_ = true;
        }
    }

    Result<> run();

    void Show() override {
        OnMainLoop([w = weak_from_this()] {
            if (auto s = w.lock(); s && s->window_) gtk_window_present(GTK_WINDOW(s->window_));
        });
    }
    // There is no application-wide hide on Linux and a hidden window could not be brought back
    // from anywhere: the window goes to the task bar instead, and Show brings it back.
    void Hide() override {
        OnMainLoop([w = weak_from_this()] {
            if (auto s = w.lock(); s && s->window_) gtk_window_iconify(GTK_WINDOW(s->window_));
        });
    }
    void Quit() override {
        OnMainLoop([w = weak_from_this()] {
            if (auto s = w.lock(); s && s->app_) g_application_quit(G_APPLICATION(s->app_));
        });
    }
    // The interface subscribes with window.addEventListener("studio:nav", e => e.detail); the
    // argument arrives as the event's detail, a string.
    void Emit(std::string_view event, std::string_view arg) override {
        std::string js = fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}));",
                                     json::Encode(std::string(event)), json::Encode(std::string(arg)));
        OnMainLoop([w = weak_from_this(), js] {
            auto s = w.lock();
            if (!s || !s->view_) return;
            webkit_web_view_evaluate_javascript(s->view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }
    Result<std::vector<std::string>> OpenMultipleFilesDialog(const std::string& title) override {
        return dialogs_.ChooseFiles(title);
    }

  private:
    void onStartup();
    void onActivate();
    void onShutdown();
    void runStandard(StandardAction a);
    void connectHistoryKeys();
    bool goInHistory(int step);
    bool allowedNavigation(const std::string& uri) const;

    ShellOptions o_;
    SchemeBridge bridge_;
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string startURL_;
    bool testing_ = false;
    std::string testScript_;
    bool started_ = false;
    FileDialogs dialogs_;
};

Result<> GtkShell::run() {
    // Without a display GTK would abort the process; this reports it instead.
    if (!gtk_init_check(nullptr, nullptr)) return FailMessage(codes::kDesktopUnavailable, "cannot open the display");
    startURL_ = o_.startURL.empty() ? SchemeStartURL() : o_.startURL;
    // Not unique: a second studio is a second process with its own server and window, never a
    // message to the first (whose server.json it would otherwise overwrite and then leave).
    app_ = gtk_application_new(kBundleID, G_APPLICATION_NON_UNIQUE);
    auto self = this;
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer p) { static_cast<GtkShell*>(p)->onStartup(); }), self);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer p) { static_cast<GtkShell*>(p)->onActivate(); }), self);
    g_signal_connect(app_, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer p) { static_cast<GtkShell*>(p)->onShutdown(); }), self);
    // Interrupted or terminated from outside, the studio still stops the local services it started.
    auto quit = +[](gpointer p) -> gboolean {
        g_application_quit(G_APPLICATION(static_cast<GtkShell*>(p)->app_));
        return G_SOURCE_CONTINUE;
    };
    guint sigint = g_unix_signal_add(SIGINT, quit, self);
    guint sigterm = g_unix_signal_add(SIGTERM, quit, self);
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_object_unref(app_);
    app_ = nullptr;
    if (status != 0) return FailMessagef(codes::kDesktopUnavailable, "the application ended with status {}", status);
    return {};
}

void GtkShell::onStartup() {
    GtkCssProvider* css = gtk_css_provider_new();
    const Rgba& b = o_.background;
    // The menu bar sits on the window's dark background: its titles need a light colour.
    std::string rule = fmt::format(
        "window.orvalis {{ background-color: rgba({},{},{},{}); }}\n"
        "window.orvalis > menubar > menuitem:not(:hover) {{ color: #d5d7dc; }}",
        b.r, b.g, b.b, b.a / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    InstallMenuBar(app_, o_.menu, [this](const MenuItem& item) {
        if (item.standard != StandardAction::None) runStandard(item.standard);
        else if (item.run) item.run(*this);
    });
    if (testing_)
        for (const auto& line : DescribeMenuBar(app_)) testLine(line);
}

void GtkShell::onActivate() {
    if (window_) {  // launched again: the same window
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    window_ = gtk_application_window_new(app_);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "orvalis");
    gtk_window_set_title(win, o_.title.c_str());
    gtk_window_set_default_size(win, o_.width, o_.height);
    GdkGeometry hints{};
    hints.min_width = o_.minWidth;
    hints.min_height = o_.minHeight;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, o_.resizable);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);

    WebKitWebContext* context = webkit_web_context_get_default();
    bridge_.Register(context);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    SchemeBridge::AddPageScripts(content);
    if (testing_) {
        g_signal_connect(content, "script-message-received::orvalisTest",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                             char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                             testLine(fmt::format("page {}", text ? text : ""));
                             g_free(text);
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content, kTestHandler);
        WebKitUserScript* script = webkit_user_script_new(testScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GdkRGBA bg{o_.background.r / 255.0, o_.background.g / 255.0, o_.background.b / 255.0, o_.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);

    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) -> gboolean {
            auto* shell = static_cast<GtkShell*>(p);
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            WebKitNavigationAction* a =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
            if (shell->allowedNavigation(uri ? uri : "")) return FALSE;
            webkit_policy_decision_ignore(d);
            return TRUE;
        }),
        this);
    if (testing_)
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 testLine(fmt::format("loaded {}", webkit_web_view_get_uri(v)));
                         }),
                         nullptr);

    connectHistoryKeys();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, startURL_.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* shell = static_cast<GtkShell*>(p);
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                     }),
                     this);
    if (!started_) {
        started_ = true;
        if (o_.onStartup) o_.onStartup(shared_from_this());
    }
}

// The window stays on the studio: a link to anywhere else would replace the interface with an
// outside page and no way back. Outside links go through the open-link endpoint instead.
bool GtkShell::allowedNavigation(const std::string& uri) const {
    std::string origin = originOf(startURL_);
    return uri.starts_with(origin) || uri.starts_with("blob:" + origin) || uri == "about:blank";
}

// Back and Forward as in a browser: Alt+Left and Alt+Right, the keyboard's own Back and Forward
// keys and the mouse's side buttons move through the page's history, where the interface keeps
// each of its places. The window hears the keys before the page, so a text field keeps none.
void GtkShell::connectHistoryKeys() {
    g_signal_connect(
        window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
            const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
            int step = 0;
            if (e->keyval == GDK_KEY_Back && mods == 0) step = -1;
            else if (e->keyval == GDK_KEY_Forward && mods == 0) step = 1;
            else if (mods == GDK_MOD1_MASK && (e->keyval == GDK_KEY_Left || e->keyval == GDK_KEY_KP_Left)) step = -1;
            else if (mods == GDK_MOD1_MASK && (e->keyval == GDK_KEY_Right || e->keyval == GDK_KEY_KP_Right)) step = 1;
            return step != 0 && static_cast<GtkShell*>(p)->goInHistory(step);
        }),
        this);
    // X numbers the side buttons 8 (back) and 9 (forward).
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                         if (e->type != GDK_BUTTON_PRESS || (e->button != 8 && e->button != 9)) return FALSE;
                         return static_cast<GtkShell*>(p)->goInHistory(e->button == 8 ? -1 : 1);
                     }),
                     this);
}

// True when the key or button was taken, also at either end of the history (nothing to do).
bool GtkShell::goInHistory(int step) {
    if (!view_) return false;
    if (step < 0 && webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
    if (step > 0 && webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
    return true;
}

void GtkShell::onShutdown() {
    dialogs_.CloseAll();
    bridge_.Close();
    if (o_.onShutdown) o_.onShutdown();
    if (window_) gtk_widget_destroy(window_);
}

void GtkShell::runStandard(StandardAction a) {
    if (!window_ || !view_) return;
    auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(view_, command); };
    GtkWindow* win = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    switch (a) {
        case StandardAction::None:
            break;
        case StandardAction::Undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardAction::Redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardAction::Cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardAction::Copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardAction::Paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardAction::PasteAndMatchStyle:
            edit(WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
            break;
        case StandardAction::Delete:
            edit("Delete");
            break;
        case StandardAction::SelectAll:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardAction::Minimise:
            gtk_window_iconify(win);
            break;
        case StandardAction::Zoom:
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
            break;
        case StandardAction::FullScreen:
            if (fullscreen) gtk_window_unfullscreen(win);
            else gtk_window_fullscreen(win);
            break;
    }
}

}  // namespace

Result<> RunShell(ShellOptions options) {
    auto shell = std::make_shared<GtkShell>(std::move(options));
    return shell->run();
}

}  // namespace studio::desktop
