// Browser mode: the studio headless on 127.0.0.1, the interface opened in the user's browser,
// stopped by SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "modes.h"
#include "studio/app/server_info.h"
#include "studio/app/studio.h"
#include "studio/core/log.h"
#include "studio/api/routes.h"
#include "studio/http/server.h"
#include "studio/platform/open.h"

namespace studio::cmd {

int RunBrowser(const Flags& flags) {
    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // are only ever taken by the sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto studio = New();
    auto server = http::Serve([&](int port) { return api::BuildHandler(*studio, http::EmbeddedTree(), port); },
                              flags.port, ServerLimitsOf(flags));
    if (!server) {
        LogLine(server.error().text);
        studio->FreeAll();
        return 1;
    }
    int port = (*server)->Port();
    ClaimServerInfoOrSay(port);
    std::string url = fmt::format("http://127.0.0.1:{}/", port);
    std::printf("Orvalis : %s\n", url.c_str());
    std::fflush(stdout);
    if (flags.open) OpenDetached(OpenCommand(url));

    int sig = 0;
    while (sigwait(&stop, &sig) != 0) {}
    studio->FreeAll();
    ReleaseServerInfo();
    // In-flight requests and running jobs are cut off by the exit, not drained.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace studio::cmd
