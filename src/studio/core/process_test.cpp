#include "studio/core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "studio/core/cancel.h"
#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
  protected:
    fs::path script(const std::string& name, const std::string& body, unsigned mode = 0755) {
        fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), mode);
        return p;
    }
    testing::Sandbox box_{"orvalis-proc"};
    const fs::path dir = box_.Path();
};

Command sh(std::string s) { return {.program = "sh", .args = {"-c", std::move(s)}}; }

TEST_F(ProcessTest, RunCaptureCollectsStreamsAndStatus) {
    struct Case {
        const char* name;
        Command cmd;
        std::string input;
        bool merge;
        std::string out, err;
        int code, signal;
        const char* describe;
    };
    const Case cases[] = {
        {"both streams", sh("echo out; echo err >&2; exit 3"), "", false, "out\n", "err\n", 3, 0, "exit status 3"},
        {"merged in order", sh("echo 1; echo 2 >&2; echo 3"), "", true, "1\n2\n3\n", "", 0, 0, "exit status 0"},
        {"input", {.program = "cat"}, "données\n", false, "données\n", "", 0, 0, "exit status 0"},
        {"killed", sh("kill -KILL $$"), "", false, "", "", -1, SIGKILL, "signal: killed"},
        {"terminated", sh("kill -TERM $$"), "", false, "", "", -1, SIGTERM, "signal: terminated"},
        {"arguments are not split",
         {.program = "printf", .args = {"[%s]", "a b", "$HOME", "*"}},
         "",
         false,
         "[a b][$HOME][*]",
         "",
         0,
         0,
         "exit status 0"},
    };
    for (auto& c : cases) {
        auto r = RunCapture(c.cmd, c.input, c.merge);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(r->out, c.out) << c.name;
        EXPECT_EQ(r->err, c.err) << c.name;
        EXPECT_EQ(r->status.code, c.code) << c.name;
        EXPECT_EQ(r->status.signal, c.signal) << c.name;
        EXPECT_EQ(r->status.Describe(), c.describe) << c.name;
        EXPECT_EQ(r->status.Ok(), c.code == 0) << c.name;
    }
}

TEST_F(ProcessTest, BigInputAndOutputDoNotDeadlock) {
    std::string input(4 << 20, 'z');
    auto r = RunCapture({.program = "cat"}, input);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), input.size());

    // A child that never reads its input and exits: no SIGPIPE for the studio.
    auto gone = RunCapture(sh("exec 0<&-; echo bye"), input);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->out, "bye\n");
}

TEST_F(ProcessTest, StartErrors) {
    script("noexec", "echo hi", 0644);
    struct Case {
        Command cmd;
        std::string error;
    };
    const Case cases[] = {
        {{.program = "no-such-program-xyz"}, "exec: \"no-such-program-xyz\": executable file not found in $PATH"},
        {{.program = "/no/such/file"}, "fork/exec /no/such/file: no such file or directory"},
        {{.program = dir / "noexec"}, "fork/exec " + (dir / "noexec").string() + ": permission denied"},
        {{.program = dir}, "fork/exec " + dir.string() + ": permission denied"},
        {{.program = "true", .cwd = dir / "missing"},
         "chdir/exec " + (dir / "missing").string() + ": No such file or directory"},
    };
    for (auto& c : cases) {
        auto r = RunCapture(c.cmd);
        ASSERT_FALSE(r) << c.cmd.program;
        EXPECT_EQ(r.error().text, c.error);
    }
}

TEST_F(ProcessTest, EnvironmentAndFolderAreTheChildsOwn) {
    script("tool", "echo \"tool in $PWD $ORVALIS_X\"");
    auto r = RunCapture({.program = "tool",
                         .env = std::vector<std::string>{"PATH=" + dir.string() + ":/usr/bin:/bin", "ORVALIS_X=1"},
                         .cwd = dir});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "tool in " + dir.string() + " 1\n") << "the program is found on the child's PATH";

    auto env = Environ();
    EXPECT_FALSE(env.empty());
    auto inherited = RunCapture(sh("echo ${HOME:+set}"));
    EXPECT_EQ(inherited->out, "set\n");
}

TEST_F(ProcessTest, LookPath) {
    script("found", "true");
    script("plain", "true", 0644);
    fs::create_directories(dir / "sub" / "adir");
    std::string path = (dir / "sub").string() + ":" + dir.string();
    EXPECT_EQ(LookPath("found", path), dir / "found");
    EXPECT_FALSE(LookPath("plain", path)) << "not executable";
    EXPECT_FALSE(LookPath("adir", path)) << "a folder";
    EXPECT_EQ(LookPath((dir / "found").string()), dir / "found");
    EXPECT_FALSE(LookPath((dir / "plain").string()));
    EXPECT_FALSE(LookPath(""));
    EXPECT_TRUE(LookPath("sh"));
}

TEST_F(ProcessTest, GroupSignalReachesGrandchildren) {
    auto pidFile = dir / "gc.pid";
    auto p = Spawn(sh("sleep 60 & echo $! > " + pidFile.string() + "; wait"), {.newGroup = true});
    ASSERT_TRUE(p);
    testing::WaitFor([&] { return fs::exists(pidFile); });
    std::this_thread::sleep_for(20ms);
    pid_t gc = std::stoi(*ReadFile(pidFile));
    EXPECT_EQ(::getpgid(gc), p->Pid());
    p->Signal(SIGTERM);
    ASSERT_TRUE(p->WaitExited());
    auto st = p->Wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGTERM);
    // The grandchild got the signal too: it is gone or a zombie awaiting init.
    EXPECT_TRUE(testing::WaitFor(
        [&] {
            auto stat = ReadFile("/proc/" + std::to_string(gc) + "/stat");
            return !stat || stat->find(") Z") != std::string::npos;
        },
        2s));
}

// A grandchild holding the pipes open would keep a plain capture waiting; with a limit the whole
// group goes when the time is up or the signal fires.
TEST_F(ProcessTest, CaptureLimitsStopTheWholeGroup) {
    const auto start = std::chrono::steady_clock::now();
    auto late = RunCapture(sh("echo begun; sleep 30 & wait"), CaptureOptions{.timeLimit = 300ms});
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->timedOut);
    EXPECT_FALSE(late->cancelled);
    EXPECT_EQ(late->out, "begun\n");
    EXPECT_EQ(late->status.signal, SIGKILL);

    CancelSignal cancel;
    std::jthread firer([&] {
        std::this_thread::sleep_for(200ms);
        cancel.Fire();
    });
    auto stopped = RunCapture(sh("sleep 30 & wait"), CaptureOptions{.cancel = &cancel});
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // Closing its output does not take a program out of its time limit.
    const auto quietStart = std::chrono::steady_clock::now();
    auto quiet = RunCapture(sh("echo bye; exec >&- 2>&-; sleep 30"), CaptureOptions{.timeLimit = 300ms});
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->timedOut);
    EXPECT_EQ(quiet->out, "bye\n");
    EXPECT_LT(std::chrono::steady_clock::now() - quietStart, 10s);

    auto capped =
        RunCapture(sh("head -c 100000 /dev/zero; head -c 5000 /dev/zero >&2"), CaptureOptions{.maxOutput = 1000});
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->status.Ok());
    EXPECT_EQ(capped->out.size(), 1000u);
    EXPECT_EQ(capped->err.size(), 1000u);
}

// The memory bound is the child's own: it sees it as its limit, and an allocation past it fails.
TEST_F(ProcessTest, MemoryLimitBoundsTheChild) {
    constexpr size_t kLimit = size_t{256} << 20;
    auto seen = RunCapture(sh("ulimit -v"), CaptureOptions{.memoryLimit = kLimit});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->out, std::to_string(kLimit / 1024) + "\n");
    // python3 asks for 1 GiB at once.
    const Command big{"python3", {"-c", "b = bytearray(1 << 30); print(len(b))"}};
    auto refused = RunCapture(big, CaptureOptions{.memoryLimit = kLimit});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->status.Ok());
    EXPECT_NE(refused->err.find("MemoryError"), std::string::npos) << refused->err;
}

// Whether a pid names a running process; a zombie awaiting its reaper has ended.
bool running(pid_t pid) {
    auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat && stat->find(") Z") == std::string::npos;
}

// A program the studio waits for ends with the studio: a stand-in studio (a child of the test) is
// killed while it waits, and the program it started must go too.
TEST_F(ProcessTest, WaitedForProgramsEndWhenTheStudioIsKilled) {
    CancelSignal never;
    struct Case {
        const char* name;
        CaptureOptions opts;
    };
    const Case cases[] = {
        {"plain capture", {}},
        {"time limit, own group", {.timeLimit = 60s}},
        {"job run", {.cancel = &never, .termGrace = 1s, .untilExit = true}},
    };
    for (const auto& c : cases) {
        const fs::path pidFile = dir / "program.pid";
        fs::remove(pidFile);
        const Command cmd = sh(fmt::format("echo $$ > {0}.tmp && mv {0}.tmp {0}; exec sleep 60", pidFile.string()));
        pid_t studio = ::fork();
        ASSERT_GE(studio, 0);
        if (studio == 0) {
            (void)RunCapture(cmd, c.opts);
            ::_exit(0);
        }
        bool started = testing::WaitFor([&] { return fs::exists(pidFile); }, 10s);
        ::kill(studio, SIGKILL);
        ::waitpid(studio, nullptr, 0);
        ASSERT_TRUE(started) << c.name;
        const pid_t program = std::stoi(*ReadFile(pidFile));
        EXPECT_TRUE(testing::WaitFor([&] { return !running(program); }, 5s)) << c.name << ": still running";
        if (running(program)) ::kill(program, SIGKILL);
    }
}

// A server is started by one thread and watched by others: the end of the starting thread must
// not take it down.
TEST_F(ProcessTest, AServerOutlivesTheThreadThatStartedIt) {
    std::optional<Process> server;
    std::jthread([&] {
        if (auto p = Spawn(sh("exec sleep 60"), {.newGroup = true})) server = std::move(*p);
    }).join();
    ASSERT_TRUE(server);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(running(server->Pid()));
    server->Signal(SIGKILL);
    EXPECT_EQ(server->Wait()->signal, SIGKILL);
}

// Whether a pid is still a process at all (running or a zombie not yet reaped).
bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A Process owns its child: dropped, it ends and reaps the child and its group; moved, only the
// last owner does; released, the child is left running.
TEST_F(ProcessTest, ADroppedProcessEndsAndReapsItsChild) {
    auto pidFile = dir / "gc.pid";
    pid_t child, grandchild;
    {
        auto p = Spawn(sh("sleep 60 & echo $! > " + pidFile.string() + "; wait"), {.newGroup = true});
        ASSERT_TRUE(p);
        ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));
        child = p->Pid();
        grandchild = std::stoi(*ReadFile(pidFile));
        Process moved = std::move(*p);
        p = Result<Process>(Process{});  // the moved-from owner goes first: nothing is killed yet
        EXPECT_TRUE(running(child));
        EXPECT_EQ(moved.Pid(), child);
    }
    EXPECT_FALSE(exists(child)) << "killed and reaped, not left a zombie";
    EXPECT_TRUE(testing::WaitFor([&] { return !running(grandchild); }, 2s)) << "its group went too";

    // Already waited for: dropping it signals nothing (the pid may be another process's by now).
    auto done = Spawn(sh("exit 3"), {});
    ASSERT_TRUE(done);
    auto waited = testing::WaitFor([&] {
        auto st = done->TryWait();
        return st && st->has_value();
    });
    EXPECT_TRUE(waited);
    EXPECT_FALSE(done->TryWait()) << "reaped once";
}

TEST_F(ProcessTest, AReleasedProcessKeepsRunning) {
    pid_t pid;
    {
        auto p = Spawn(sh("exec sleep 60"), {});
        ASSERT_TRUE(p);
        auto st = p->TryWait();
        ASSERT_TRUE(st);
        EXPECT_FALSE(st->has_value()) << "still running";
        pid = p->Release();
        EXPECT_EQ(p->Pid(), -1);
    }
    EXPECT_TRUE(running(pid));
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid) << "still ours to reap";
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(ProcessTest, OutputToADescriptor) {
    int fd = ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto p = Spawn(sh("echo one; echo two >&2"), {.out = Stream::Fd, .err = Stream::Merge, .outFd = fd});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->StdoutFd(), -1);
    EXPECT_TRUE(p->Wait()->Ok());
    ::close(fd);
    EXPECT_EQ(*ReadFile(dir / "out.log"), "one\ntwo\n");
}

TEST_F(ProcessTest, StartDetachedRunsWithoutAZombie) {
    auto mark = dir / "mark";
    ASSERT_TRUE(StartDetached(sh("echo $PPID > " + mark.string())));
    testing::WaitFor([&] { return fs::exists(mark) && fs::file_size(mark) > 0; });
    ASSERT_TRUE(fs::exists(mark));
    EXPECT_NE(std::stoi(*ReadFile(mark)), ::getpid()) << "adopted, not our child";
    EXPECT_FALSE(StartDetached({.program = "no-such-program-xyz"}));
}

}  // namespace
}  // namespace studio
