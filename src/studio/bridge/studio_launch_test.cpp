// The commands that start the studio for the MCP bridge, and that they run as they should: the
// opener to its end, this executable detached from the bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "studio/bridge/studio_launch.h"
#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

using Argv = std::vector<std::string>;

// The cases turn on the first ".app/" in the path: "/Users/a/b.app/c.app/…" gives the outer
// bundle, and "/opt/x.application/…" has no match because a slash must follow ".app".
TEST(StudioLaunch, OpensTheBundleOrTheApplicationByNameOnMacOS) {
    struct Case {
        std::string executable;
        Argv want;
    };
    const Case cases[] = {
        {"/Applications/Orvalis.app/Contents/MacOS/orvalis", {"/usr/bin/open", "-g", "/Applications/Orvalis.app"}},
        {"/Users/a/b.app/c.app/Contents/MacOS/orvalis", {"/usr/bin/open", "-g", "/Users/a/b.app"}},
        {"/usr/local/bin/orvalis", {"/usr/bin/open", "-g", "-a", "Orvalis"}},
        {".app/orvalis", {"/usr/bin/open", "-g", "-a", "Orvalis"}},  // the bundle name must not be empty
        {"/opt/x.application/orvalis", {"/usr/bin/open", "-g", "-a", "Orvalis"}},
    };
    for (auto& c : cases) {
        auto cmd = on_macos::StudioLaunch(c.executable);
        EXPECT_EQ(cmd.argv, c.want) << c.executable;
        EXPECT_TRUE(cmd.wait) << "the opener returns at once and is waited for";
    }
}

TEST(StudioLaunch, StartsThisExecutableInDesktopModeOnlyWithADisplay) {
    auto desktop = on_linux::StudioLaunch("/usr/bin/orvalis", true);
    EXPECT_EQ(desktop.argv, Argv{"/usr/bin/orvalis"});
    auto headless = on_linux::StudioLaunch("/usr/bin/orvalis", false);
    EXPECT_EQ(headless.argv, (Argv{"/usr/bin/orvalis", "-browser", "-open=false"}));
    // Fails if either command asks to be waited for, since both start the studio itself and not an
    // opener.
    EXPECT_FALSE(desktop.wait || headless.wait);
}

// A stub in place of the opener or the studio: records its arguments and its parent.
std::filesystem::path stub(const testing::Sandbox& box, std::string_view delay) {
    // The line is written to "ran.tmp" and then renamed, so "ran" exists only once it is complete
    // and a test that polls for it can't read half a line. The delay comes first, which lets a
    // test tell waiting from not waiting.
    auto path = box.Write("stub.sh", "#!/bin/sh\nsleep " + std::string(delay) + "\necho \"$PPID $*\" > \"" +
                                         (box / "ran").string() + ".tmp\"\nmv \"" + (box / "ran").string() +
                                         ".tmp\" \"" + (box / "ran").string() + "\"\n");
    // The stub is started as a program, so it needs the execute bit.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(StudioLaunch, WaitsForTheOpenerAndLeavesTheStudioDetached) {
    testing::Sandbox box;
    auto program = stub(box, "0");
    LaunchStudio({.argv = {program.string(), "-g", "-a", "Orvalis"}, .wait = true});
    auto ran = ReadFile(box / "ran");
    ASSERT_TRUE(ran) << "the opener has finished when the launch returns";
    // The parent recorded by the stub is this very process: the waited-for command runs as its
    // direct child.
    EXPECT_EQ(*ran, std::to_string(::getpid()) + " -g -a Orvalis\n");

    // Without this the old result would satisfy the exists check below at once.
    std::filesystem::remove(box / "ran");
    // The stub now sleeps for 2 s, above the 1.5 s limit below, so a launch that waited would fail
    // the timing check.
    program = stub(box, "2");
    auto start = std::chrono::steady_clock::now();
    LaunchStudio({.argv = {program.string(), "-browser", "-open=false"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << "not waited for";
    ASSERT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(box / "ran"); }));
    ran = ReadFile(box / "ran");
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->ends_with(" -browser -open=false\n")) << *ran;
    // The text before the first space is the parent's process ID.
    EXPECT_NE(ran->substr(0, ran->find(' ')), std::to_string(::getpid())) << "not a child of the bridge";
}

}  // namespace
}  // namespace studio
