#include "studio/core/launcher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command sh(std::string s) { return {.program = "sh", .args = {"-c", std::move(s)}}; }

// A zombie awaiting its reaper has ended.
bool running(pid_t pid) {
    auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat && stat->find(") Z") == std::string::npos;
}

// A stand-in studio (a child of the test) asks for a server from a thread that then ends: the
// server runs on while the studio lives, and goes when the studio is killed.
TEST(LauncherTest, AServerLivesAsLongAsTheStudioWhateverThreadAskedForIt) {
    testing::Sandbox box{"orvalis-launcher"};
    const fs::path pidFile = box.Path() / "server.pid", asked = box.Path() / "asked";
    pid_t studio = ::fork();
    ASSERT_GE(studio, 0);
    if (studio == 0) {
        Launcher launcher;
        std::optional<Process> server;
        std::jthread([&] {
            auto p =
                launcher.Spawn(sh(fmt::format("echo $$ > {0}.tmp && mv {0}.tmp {0}; exec sleep 60", pidFile.string())),
                               {.newGroup = true});
            if (p) server = std::move(*p);
        }).join();
        if (!server || !WriteFileAtomic(asked, "", 0644)) ::_exit(1);
        for (;;) ::pause();
    }
    const bool askedFor = testing::WaitFor([&] { return fs::exists(asked); }, 10s);
    const bool started = askedFor && testing::WaitFor([&] { return fs::exists(pidFile); }, 2s);
    const pid_t server = started ? std::stoi(*ReadFile(pidFile)) : 0;
    std::this_thread::sleep_for(300ms);
    const bool survived = server > 0 && running(server);
    ::kill(studio, SIGKILL);
    ::waitpid(studio, nullptr, 0);
    ASSERT_TRUE(askedFor) << "the launcher did not start the server";
    ASSERT_TRUE(survived) << "the end of the asking thread took the server along";
    EXPECT_TRUE(testing::WaitFor([&] { return !running(server); }, 5s)) << "the server outlived the killed studio";
    if (running(server)) ::kill(server, SIGKILL);
}

// Starts asked for at once from many threads each come back to the thread that asked.
TEST(LauncherTest, EachAskerGetsItsOwnProcessOrError) {
    Launcher launcher;
    std::vector<std::optional<Result<ExitStatus>>> status(8);
    {
        std::vector<std::jthread> askers;
        for (int i = 0; i < static_cast<int>(status.size()); ++i)
            askers.emplace_back([&, i] {
                auto p = launcher.Spawn(sh(fmt::format("exit {}", i)), {});
                status[i] = p ? p->Wait() : Result<ExitStatus>(std::unexpected(p.error()));
            });
    }
    for (int i = 0; i < static_cast<int>(status.size()); ++i) {
        ASSERT_TRUE(status[i] && *status[i]) << i;
        EXPECT_EQ((*status[i])->code, i);
    }
    auto missing = launcher.Spawn({.program = "no-such-program-xyz"}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "exec: \"no-such-program-xyz\": executable file not found in $PATH");
}

}  // namespace
}  // namespace studio
