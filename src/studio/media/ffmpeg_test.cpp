// The time-limited runner, the ffmpeg call with its common arguments, and outputs written beside
// their target.
#include "studio/media/ffmpeg.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "studio/core/cancel.h"
#include "studio/core/process.h"
#include "studio/media/media_fixtures.h"
#include "studio/projects/incoming.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using mediatest::MediaSandbox;

// Exercises the ffmpeg helpers at three levels. The runner is driven with small shell scripts, so
// exit codes, output, overruns and cancellation can be produced without ffmpeg; the error wording
// is checked on literal strings; and the ffmpeg call and the file replacement run in a private
// HOME from MediaSandbox. The spied test needs a real ffmpeg, because the wrapper hands the call
// on to it.
Command sh(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

TEST(RunLimited, ReportsExitAndCapturesStandardOutput) {
    auto ok = RunLimited(sh("echo out; echo err >&2"), true, 10s);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->out, "out\n");

    // The text printed before the failure went to standard output, so it is absent from the error:
    // with nothing on standard error, only the exit report remains.
    auto bad = RunLimited(sh("echo partial; exit 3"), true, 10s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "exit status 3");

    auto missing = RunLimited(Command{.program = "/nonexistent/ffmpeg"}, false, 10s);
    EXPECT_FALSE(missing);
}

TEST(RunLimited, StopsTheWholeGroupAtTheLimit) {
    testing::Sandbox box("orvalis-limit");
    const fs::path& dir = box.Path();
    // The grandchild holds the pipes too: only killing the group lets the run end.
    auto start = std::chrono::steady_clock::now();
    // The shell stores the background sleep's pid before its own sleep, and must manage that
    // within the 300 ms, since the pid is read back below.
    auto r = RunLimited(sh("sleep 30 & echo $! > '" + (dir / "child").string() + "'; sleep 30"), false, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code(), "MEDIA_TIMEOUT");
    // Waiting for either sleep to end by itself would take 30 s, so 5 s separates a kill from a
    // natural end even on a slow machine.
    EXPECT_LT(took, 5s);
    auto pid = std::stoi(*ReadFile(dir / "child"));
    // Gone, or a zombie waiting for whoever adopted it.
    Result<std::string> stat;
    EXPECT_TRUE(testing::WaitFor(
        [&] {
            // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ")
            // Z " marks a zombie; a failed read means the process is gone.
            stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            return !stat || stat->find(") Z ") != std::string::npos;
        },
        2s))
        << "grandchild still running: " << *stat;
}

TEST(RunLimited, StopsWhenCancelled) {
    CancelSignal cancel;
    // Declared after the signal, the thread is joined before the signal is destroyed, even when an
    // ASSERT returns early.
    std::jthread firer([&] {
        std::this_thread::sleep_for(200ms);
        cancel.Fire();
    });
    auto start = std::chrono::steady_clock::now();
    // The 60 s limit outlasts the 30 s sleep, so an end within 5 s can only come from the signal.
    auto r = RunLimited(sh("sleep 30"), false, 60s, &cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CANCELLED");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    auto already = RunLimited(sh("sleep 30"), false, 60s, &cancel);  // fired before the start
    ASSERT_FALSE(already);
    EXPECT_EQ(already.error().text, "CANCELLED");
}

TEST(FailureText, KeepsTheLastWordsAndNamesARefusedInput) {
    // Blank lines add nothing to the exit report. Of four lines a to d the last three stay, with
    // b's carriage return dropped. A refused format names the file from the line after it; a
    // refused protocol without such a line is quoted itself.
    struct Case {
        const char* err;
        std::string want;
    } cases[] = {
        {"", "exit status 1"},
        {"\n  \n", "exit status 1"},
        {"a\nb\r\nc\nd\n", "exit status 1: b / c / d"},
        {"[hls @ 0x55] Format not on whitelist 'mov,mp4'\n/p/plans/take2.mp4: Invalid argument\n",
         "MEDIA_UNREADABLE: /p/plans/take2.mp4 is not a media file the studio reads"},
        {"[concat @ 0x55] Protocol 'http' not on whitelist 'file'!\n",
         "MEDIA_UNREADABLE: [concat @ 0x55] Protocol 'http' not on whitelist 'file'!"},
    };
    for (auto& c : cases) EXPECT_EQ(FailureText("exit status 1", c.err), c.want) << c.err;
    // One line with no break: the line count alone would let all 5000 characters through, so the
    // length must be bounded too.
    std::string longLine(5000, 'x');
    EXPECT_LT(FailureText("exit status 1", longLine).size(), 700u);
}

class FFmpegRun : public MediaSandbox {};

TEST_F(FFmpegRun, MissingToolIsReported) {
    // No Spy here: its wrapper in ~/.local/bin would be found even with PATH pointing at an empty
    // folder.
    HideTools();
    auto r = RunFFmpeg({"-version"}, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "FFMPEG_MISSING");
}

TEST_F(FFmpegRun, PrependsTheCommonArgumentsAndReportsTheExitWithFFmpegsLastWords) {
    Spy("ffmpeg");
    auto r = RunFFmpeg({"-i", (dir_ / "nothing.mp4").string(), (dir_ / "x.jpg").string()}, 30s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "exit status 1: " + (dir_ / "nothing.mp4").string() + ": No such file or directory");
    ASSERT_EQ(Calls("ffmpeg").size(), 1u);
    // The wrapper logs a call as one line joined by spaces, so this checks both the order and that
    // the caller's arguments follow the common ones.
    EXPECT_EQ(Calls("ffmpeg")[0],
              "-v error -y -i " + (dir_ / "nothing.mp4").string() + " " + (dir_ / "x.jpg").string());
}

TEST_F(FFmpegRun, WriteBesideMovesOnlyARealResult) {
    fs::path target = dir_ / "out.jpg";
    mediatest::WriteText(target, "old");
    const fs::path part = PartPath(target);
    EXPECT_EQ(part.parent_path(), dir_);
    EXPECT_TRUE(IsScratchName(part.filename().string())) << part;  // the next start knows its writer
    EXPECT_EQ(part.extension(), ".jpg");
    EXPECT_NE(PartPath(target), part);
    // Lists scratch files still in the folder. PartPath only makes up names, so the two calls
    // above leave nothing here.
    auto hidden = [&] {
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(dir_))
            if (IsScratchName(e.path().filename().string())) left.push_back(e.path().filename().string());
        return left;
    };

    struct Case {
        const char* name;
        std::function<Result<>(const fs::path&)> write;
        std::string wantError;  // code; empty for success
    };
    const Case cases[] = {
        {"failure after writing",
         [](const fs::path& t) -> Result<> {
             mediatest::WriteText(t, "half");
             return Fail("exit status 1");
         },
         "exit"},
        {"success without a file", [](const fs::path&) -> Result<> { return {}; }, "NO_OUTPUT"},
        {"success with an empty file",
         [](const fs::path& t) -> Result<> {
             mediatest::WriteText(t, "");
             return {};
         },
         "NO_OUTPUT"},
    };
    // The cases share one target, each relying on the "old" that the one before left untouched;
    // the successful write therefore comes last.
    for (const auto& c : cases) {
        auto r = WriteBeside(target, c.write);
        ASSERT_FALSE(r) << c.name;
        // For the first case the code is "exit", from "exit status 1": the writer's own error
        // comes through, not NO_OUTPUT.
        EXPECT_EQ(r.error().Code(), c.wantError) << c.name;
        EXPECT_EQ(*ReadFile(target), "old") << c.name;
        EXPECT_EQ(hidden(), std::vector<std::string>{}) << c.name;
    }
    auto ok = WriteBeside(target, [](const fs::path& t) -> Result<> {
        mediatest::WriteText(t, "new");
        return {};
    });
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(*ReadFile(target), "new");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

}  // namespace
}  // namespace studio
