// Durations through the real ffprobe and their cache; the content key.
#include "studio/media/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>

#include "studio/media/ffmpeg.h"
#include "studio/media/media_fixtures.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
namespace mt = mediatest;

class Probe : public mt::MediaSandbox {};

// Sets the modification time to a given second, so a rewrite is seen even within one tick.
void touchAt(const fs::path& p, time_t sec) {
    timeval tv[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST_F(Probe, DurationOfGoodAndBadMedia) {
    mt::MakeVideo(dir_ / "clip.mp4", "testsrc2=s=160x120", 2);
    mt::MakeTone(dir_ / "tone.wav", 1.5);
    mt::MakeImage(dir_ / "still.png", 64, 48);
    mt::WriteText(dir_ / "text.mp4", "this is not a video\n");
    mt::WriteText(dir_ / "empty.mp4", "");
    std::string whole = *ReadFile(dir_ / "clip.mp4");
    mt::WriteText(dir_ / "cut.mp4", whole.substr(0, whole.size() / 2));  // the index at the end is gone
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);

    struct Case {
        const char* name;
        double want;
    };
    const Case cases[] = {
        {"clip.mp4", 2.0}, {"tone.wav", 1.5}, {"still.png", 0}, {"text.mp4", 0},
        {"empty.mp4", 0},  {"cut.mp4", 0},    {"pipe.mp4", 0},  {"missing.mp4", 0},
    };
    auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) EXPECT_NEAR(Duration(dir_ / c.name), c.want, 0.05) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "a probe waited on a pipe";
}

TEST_F(Probe, DurationIsProbedOncePerFileVersion) {
    Spy("ffprobe");
    fs::path clip = dir_ / "clip.mp4";
    mt::MakeVideo(clip, "testsrc2=s=160x120", 1);
    touchAt(clip, 1'700'000'000);
    EXPECT_NEAR(Duration(clip), 1.0, 0.05);
    EXPECT_NEAR(Duration(clip), 1.0, 0.05);
    EXPECT_EQ(Calls("ffprobe").size(), 1u);
    EXPECT_EQ(Calls("ffprobe")[0],
              "-v error " + mt::Joined(MediaInput(clip)) + " -show_entries format=duration -of default=nw=1:nk=1");

    mt::MakeVideo(clip, "testsrc2=s=160x120", 2);  // rewritten: a new version
    touchAt(clip, 1'700'000'100);
    EXPECT_NEAR(Duration(clip), 2.0, 0.05);
    EXPECT_EQ(Calls("ffprobe").size(), 2u);

    // A failed probe is not remembered: the file may become readable.
    fs::path text = dir_ / "later.mp4";
    mt::WriteText(text, "not yet");
    EXPECT_EQ(Duration(text), 0);
    EXPECT_EQ(Duration(text), 0);
    EXPECT_EQ(Calls("ffprobe").size(), 4u);

    // An image is never probed.
    mt::MakeImage(dir_ / "still.jpg", 64, 48);
    EXPECT_EQ(Duration(dir_ / "still.jpg"), 0);
    EXPECT_EQ(Calls("ffprobe").size(), 4u);
}

TEST_F(Probe, DurationWithoutFFprobeIsZero) {
    mt::MakeTone(dir_ / "tone.wav", 1);
    HideTools();
    EXPECT_EQ(Duration(dir_ / "tone.wav"), 0);
}

TEST_F(Probe, CacheKeyFollowsPathVersionAndVariant) {
    fs::path f = dir_ / "a.mp4";
    mt::WriteText(f, "0123456789");
    touchAt(f, 1'700'000'000);
    std::string key = CacheKey(f, "thumb360");

    // The same digest computed by another implementation of SHA-256.
    std::string text = f.string() + "|10|1700000000000000000|thumb360";
    auto sum = RunCapture(Command{.program = "sha256sum"}, text);
    ASSERT_TRUE(sum && sum->status.Ok());
    EXPECT_EQ(key, sum->out.substr(0, 24));

    EXPECT_NE(CacheKey(f, "wave1600"), key);
    touchAt(f, 1'700'000'001);
    EXPECT_NE(CacheKey(f, "thumb360"), key);
    EXPECT_EQ(CacheKey(dir_ / "missing.mp4", "thumb360"), "");
    EXPECT_EQ(CacheKey(dir_, "thumb360"), "");  // a folder is not media
}

}  // namespace
}  // namespace studio
