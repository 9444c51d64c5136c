// Desktop mode, the default: the studio in its own window. The loopback server still starts for
// the MCP bridge, Claude Code and browsers; the window works without it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "desktop/app_menu.h"
#include "desktop/shell.h"
#include "modes.h"
#include "shell_loader.h"
#include "studio/app/file_picker.h"
#include "studio/app/server_info.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/log.h"
#include "studio/api/routes.h"
#include "studio/http/server.h"

namespace studio::cmd {
namespace {

// Filled once when the window opens, read by the file-picker hook from request threads.
class ContextHolder {
  public:
    void set(std::shared_ptr<desktop::ShellContext> c) {
        std::lock_guard lock(mu_);
        ctx_ = std::move(c);
    }
    std::shared_ptr<desktop::ShellContext> get() const {
        std::lock_guard lock(mu_);
        return ctx_;
    }

  private:
    mutable std::mutex mu_;  // guards ctx_
    std::shared_ptr<desktop::ShellContext> ctx_;
};

}  // namespace

int RunDesktop(const Flags& flags) {
    signal(SIGPIPE, SIG_IGN);
    auto studio = New();

    // No bindable port is no reason to refuse the window: only outside clients lose this
    // instance, and server.json keeps whatever it said before.
    auto server = http::Serve([&](int port) { return api::BuildHandler(*studio, http::EmbeddedTree(), port); },
                              flags.port, ServerLimitsOf(flags));
    std::string startURL;
    if (server) {
        ClaimServerInfoOrSay((*server)->Port());
        // WebKitGTK plays no media from the window's own scheme; from the loopback server it does.
        startURL = fmt::format("http://127.0.0.1:{}/", (*server)->Port());
    }

    auto holder = std::make_shared<ContextHolder>();
    SetFilePicker([holder](const std::string& title) -> std::vector<std::string> {
        auto ctx = holder->get();
        if (!ctx) return {};
        auto paths = ctx->OpenMultipleFilesDialog(title);
        return paths ? *paths : std::vector<std::string>{};
    });

    desktop::ShellOptions o;
    o.title = "Orvalis";
    o.width = 1440;
    o.height = 900;
    o.minWidth = 1080;
    o.minHeight = 680;
    o.resizable = true;
    o.background = {16, 17, 20, 255};
    o.aboutTitle = "Orvalis";
    o.aboutMessage = fmt::format("Quenmark · {}", kVersion);
    // Read once: a later change of the language shows at the next start.
    o.menu = desktop::StudioMenu(studio->cfg->Get().language);
    // Port 0: the window's own scheme admits only the shell's host names.
    o.assets = api::BuildHandler(*studio, http::EmbeddedTree(), 0);
    o.startURL = startURL;
    o.onStartup = [holder](std::shared_ptr<desktop::ShellContext> ctx) { holder->set(std::move(ctx)); };
    o.onShutdown = [&studio] { studio->FreeAll(); };

    auto ran = RunShellModule(std::move(o));
    studio->FreeAll();
    ReleaseServerInfo();
    if (!ran) LogLine(ran.error().text);
    // As in browser mode: in-flight requests and running jobs are cut off by the exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ran ? 0 : 1);
}

}  // namespace studio::cmd
