// Finding a port's listener: /proc on Linux with real processes, lsof and ps stubs for macOS.
#include "studio/services/port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "studio/core/fs.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

TEST(PortOpen, SeesAListenerAndNothingElse) {
    int port = testing::FreePort();
    EXPECT_FALSE(PortOpen(port));
    {
        testing::HeldPort listener(port);
        ASSERT_TRUE(listener.Ok());
        EXPECT_TRUE(PortOpen(port));
    }
    // The listener went with its block, so the same port must now read as closed.
    EXPECT_FALSE(PortOpen(port));
    // Port 0 is turned down by the range check, before a socket is made.
    EXPECT_FALSE(PortOpen(0));
}

TEST(PidOnPortLinux, FindsOnlyAServerWhoseCommandLineShowsMainPy) {
    testing::TempHome home;
    testing::FakeComfy fake(home.Path() / "models");
    int comfyPort = testing::FreePort(), otherPort = testing::FreePort();
    pid_t comfy = fake.StartOutside(comfyPort);
    fake.StartOutside(otherPort, false);
    EXPECT_EQ(on_linux::PidOnPort(comfyPort), comfy);
    // This server listens as well, so the 0 comes from its command line and not from a missing
    // socket.
    EXPECT_EQ(on_linux::PidOnPort(otherPort), 0);
    EXPECT_EQ(on_linux::PidOnPort(testing::FreePort()), 0);
}

class PidOnPortMacOS : public ::testing::Test {
  protected:
    // A stub program that logs its arguments and prints the given text.
    std::string stub(const std::string& name, const std::string& body) {
        auto path = home_.Path() / name;
        // Each call appends one line of arguments before the body runs, and stubs of one test
        // share the file, so calls() shows the order across both programs.
        std::string script = "#!/bin/sh\necho \"$@\" >> '" + (home_.Path() / "calls").string() + "'\n" + body;
        EXPECT_TRUE(WriteFileAtomic(path, script, 0755));
        return path.string();
    }
    std::string calls() { return ReadFile(home_.Path() / "calls").value_or(""); }
    testing::TempHome home_;
};

TEST_F(PidOnPortMacOS, AsksLsofThenPsForEachListener) {
    // lsof exits 1 here, yet its listing must still be used. The ps stub picks its reply by "$4",
    // the process ID after "-o command= -p".
    on_macos::PortTools tools{
        .lsof = stub("lsof", "printf '12\\nnot-a-pid\\n-4\\n345\\n678\\n'\nexit 1\n"),
        .ps = stub("ps",
                   "case \"$4\" in\n"
                   "  12) echo '/usr/bin/python3 -m http.server 8188' ;;\n"
                   "  345) echo '/Users/me/models/comfyui/.venv/bin/python main.py --port 8188' ;;\n"
                   "  *) echo 'python main.py' ;;\n"
                   "esac\n")};
    EXPECT_EQ(on_macos::PidOnPort(8188, tools), 345);
    // 12 is asked about and turned down, "not-a-pid" and -4 never reach ps, and 345 ends the
    // search, so 678 is not asked about although it would match.
    EXPECT_EQ(calls(),
              "-nP -t -iTCP:8188 -sTCP:LISTEN\n"
              "-o command= -p 12\n"
              "-o command= -p 345\n");
}

TEST_F(PidOnPortMacOS, NothingListedOrToolsMissingGivesZero) {
    // This ps would match whatever it was asked, so the 0 can only come from the empty listing.
    on_macos::PortTools quiet{.lsof = stub("lsof", "exit 1\n"), .ps = stub("ps", "echo main.py\n")};
    EXPECT_EQ(on_macos::PidOnPort(8188, quiet), 0);
    on_macos::PortTools missing{.lsof = (home_.Path() / "no-lsof").string(), .ps = "/nonexistent/ps"};
    EXPECT_EQ(on_macos::PidOnPort(8188, missing), 0);
    // Here a process is listed, but without ps its command line stays empty and cannot match.
    on_macos::PortTools noPs{.lsof = stub("lsof2", "echo 77\n"), .ps = "/nonexistent/ps"};
    EXPECT_EQ(on_macos::PidOnPort(8188, noPs), 0);
}

}  // namespace
}  // namespace studio
