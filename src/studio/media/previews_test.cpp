// Thumbnails, waveforms, contact sheets and still frames made by the real ffmpeg, and the
// preview cache around them.
#include "studio/media/previews.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "studio/media/media_fixtures.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/probe.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

namespace mt = mediatest;

// Runs the preview functions on small media made in a sandbox and checks the pictures, the error
// codes and the ffmpeg command lines that result. A test makes its media first and calls
// Spy("ffmpeg") after, so that the recorded calls are those of the preview code alone. The number
// of runs then tells a preview served from the cache from one made anew, and the listing from
// Cached() shows whether a failure or a temporary file left anything behind. Contact sheets and
// extracted frames go to a path the caller names, so those tests compare whole command lines
// through partShown instead.
class Previews : public mt::MediaSandbox {
  protected:
    size_t ffmpegRuns() const { return Calls("ffmpeg").size(); }
};

// The call with its last argument shown as "<part>" when it is the output's temporary name: hidden
// beside it, named for this process (so that a later start can tell it from a live writer's), and
// ending in the output's extension for ffmpeg to pick the format from.
std::string partShown(const std::string& call, const fs::path& out) {
    // The recorded call is one line joined by spaces, so the last argument is found by the last
    // space: this holds only while the output's path has no space in it.
    size_t at = call.rfind(' ');
    fs::path p = call.substr(at + 1);
    std::string name = p.filename().string();
    // All three must hold: same folder, same extension, and the hidden name carrying this
    // process's id. Otherwise the path is returned as it is, and the failed comparison prints it.
    bool ok = p.parent_path() == out.parent_path() && p.extension() == out.extension() &&
              name.starts_with("." + out.filename().string() + "~scratch-" + std::to_string(getpid()) + "-");
    return call.substr(0, at + 1) + (ok ? "<part>" : p.string());
}

// Sets access and modification times to a whole second. The modification time is part of CacheKey,
// so two different seconds give two keys however quickly the file is rewritten. A failed ASSERT
// here leaves only this helper; the calling test goes on.
void touchAt(const fs::path& p, time_t sec) {
    timeval tv[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST_F(Previews, ThumbnailOfAVideoIsHalfASecondIn) {
    fs::path video = project_ / "plans" / "take.mp4";
    fs::create_directories(video.parent_path());
    mt::MakeRedThenBlue(video);
    Spy("ffmpeg");

    auto t = Thumbnail(project_, video);
    ASSERT_TRUE(t) << t.error().text;
    // The expected name is computed from the source as it stands now, so the video must not be
    // touched between the request and this line.
    EXPECT_EQ(*t, project_ / ".studio" / "cache" / (CacheKey(video, "thumb360") + ".jpg"));
    EXPECT_EQ(mt::FormatOf(*t), "mjpeg");
    // The source is 160x120: at 360 wide its height is 360 * 120 / 160 = 270.
    EXPECT_EQ(mt::SizeOf(*t), std::make_pair(360, 270));
    EXPECT_EQ(mt::ColourOf(*t), "0,0,255");  // past the red first 0.4 s
    ASSERT_EQ(ffmpegRuns(), 1u);
    // Only the start of the call is compared, as its last argument is a temporary name that
    // changes. "-ss" stands before the input, which makes ffmpeg seek in the source rather than
    // decode and drop frames.
    EXPECT_TRUE(Calls("ffmpeg")[0].starts_with("-v error -y -ss 0.5 " + mt::Joined(MediaInput(video)) +
                                               " -frames:v 1 -vf scale=360:-2 -q:v 4 "));
    EXPECT_EQ(Cached(), std::vector<std::string>{t->filename()});  // no temporary file left

    // Served from the cache from now on.
    auto again = Thumbnail(project_, video);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *t);
    EXPECT_EQ(ffmpegRuns(), 1u);
}

TEST_F(Previews, ThumbnailOfAnImageIsItsOnlyFrame) {
    fs::path image = project_ / "photo.png";
    mt::MakeImage(image, 640, 480);
    Spy("ffmpeg");
    auto t = Thumbnail(project_, image);
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(mt::SizeOf(*t), std::make_pair(360, 270));
    ASSERT_EQ(ffmpegRuns(), 1u);
    // No "-ss" here: a still has no frame half a second in. The input options are spelled out
    // instead of taken from MediaInput, so a change there shows up here; "-pattern_type none"
    // keeps a file name from being read as a pattern of numbered images.
    EXPECT_TRUE(Calls("ffmpeg")[0].starts_with(
        "-v error -y -protocol_whitelist file -format_whitelist image2 -f image2 -pattern_type none -i " +
        image.string() + " "));
}

TEST_F(Previews, WaveformIsAPngOfTheWholeSound) {
    fs::path tone = project_ / "voix.mp3";
    mt::MakeTone(tone, 2);
    auto w = Waveform(project_, tone);
    ASSERT_TRUE(w) << w.error().text;
    EXPECT_EQ(w->extension(), ".png");
    // The eight bytes of the PNG signature: the content is checked, not just the extension.
    EXPECT_EQ(ReadFile(*w)->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(mt::SizeOf(*w), std::make_pair(1600, 120));
    EXPECT_FALSE(Thumbnail(project_, tone));  // a sound has no picture to take
    EXPECT_EQ(Cached(), std::vector<std::string>{w->filename()});
}

TEST_F(Previews, RewrittenSourceGetsANewPreviewAndTheOldStays) {
    fs::path video = project_ / "clip.mp4";
    mt::MakeVideo(video, "testsrc2=s=320x240", 1);
    touchAt(video, 1'700'000'000);
    auto first = Thumbnail(project_, video);
    ASSERT_TRUE(first) << first.error().text;
    mt::MakeVideo(video, "testsrc2=s=640x360", 1);
    touchAt(video, 1'700'000'100);
    auto second = Thumbnail(project_, video);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::exists(*first));
    // 360 * 360 / 640 is 202.5, which the "-2" of the scale filter brings to an even 202.
    EXPECT_EQ(mt::SizeOf(*second), std::make_pair(360, 202));
}

TEST_F(Previews, ConcurrentRequestsMakeOnePreview) {
    fs::path video = project_ / "clip.mp4";
    mt::MakeVideo(video, "testsrc2=s=320x240", 1);
    Spy("ffmpeg");
    // Sized before the threads start and never resized, so each thread writes to an element of its
    // own without a lock.
    std::vector<Result<fs::path>> got(16);
    {
        // The inner block ends by joining the threads, as a jthread does when destroyed; the
        // results are read only after that.
        std::vector<std::jthread> ts;
        for (auto& g : got) ts.emplace_back([&] { g = Thumbnail(project_, video); });
    }
    for (auto& g : got) {
        ASSERT_TRUE(g) << g.error().text;
        EXPECT_EQ(*g, *got[0]);
    }
    EXPECT_EQ(ffmpegRuns(), 1u);
}

TEST_F(Previews, BadMediaFailsWithoutPoisoningTheCache) {
    mt::WriteText(project_ / "text.mp4", "this is not a video\n");
    mt::WriteText(project_ / "empty.mp4", "");
    mt::MakeVideo(project_ / "whole.mp4", "testsrc2=s=160x120", 2);
    std::string whole = *ReadFile(project_ / "whole.mp4");
    // Half of the file loses the index that MP4 keeps at its end here, so ffmpeg cannot open it.
    mt::WriteText(project_ / "cut.mp4", whole.substr(0, whole.size() / 2));
    mt::MakeVideo(project_ / "short.mp4", "testsrc2=s=160x120", 0.2);  // ends before 0.5 s
    mt::WriteText(project_ / "noise.wav", std::string(4000, 'x'));
    Spy("ffmpeg");

    struct Case {
        const char* name;
        bool wave;
        std::string code;
    };
    // "exit" is a run that ffmpeg itself ended with an error. short.mp4 is sound media with no
    // frame at 0.5 s, so it has a code of its own: the missing output is the failure, not the exit
    // status.
    const Case cases[] = {
        {"text.mp4", false, "exit"},       {"empty.mp4", false, "exit"}, {"cut.mp4", false, "exit"},
        {"short.mp4", false, "NO_OUTPUT"}, {"noise.wav", true, "exit"},  {"missing.mp4", false, "FILE_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // failures are not remembered
            auto r = c.wave ? Waveform(project_, project_ / c.name) : Thumbnail(project_, project_ / c.name);
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().Code(), c.code) << c.name << ": " << r.error().text;
        }
    }
    EXPECT_EQ(Cached(), std::vector<std::string>{});
    // Five files exist and are tried twice, 5 * 2 = 10; missing.mp4 fails before ffmpeg is
    // started.
    EXPECT_EQ(ffmpegRuns(), 10u);  // two tries for each existing file
}

TEST_F(Previews, MissingFFmpegFailsBeforeAnythingElse) {
    mt::MakeImage(project_ / "a.png", 64, 48);
    HideTools();
    // missing.wav does not exist, yet the error is about ffmpeg: the tool is looked for before the
    // source.
    for (auto r : {Thumbnail(project_, project_ / "a.png"), Waveform(project_, project_ / "missing.wav")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "FFMPEG_MISSING");
    }
}

TEST_F(Previews, DerivedPassesTheTemporaryNameAndKeepsOnlySuccess) {
    fs::path src = project_ / "a.png";
    mt::MakeImage(src, 64, 48);
    fs::path seen;
    // Leaves a half-written file and then fails, so that the empty cache checked below proves
    // Derived removed it.
    auto bad = Derived(project_, src, "test", ".bin", [&](const fs::path& tmp) -> Result<> {
        seen = tmp;
        mt::WriteText(tmp, "half");
        return Fail("exit status 1");
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "exit status 1");
    std::string key = CacheKey(src, "test");
    EXPECT_EQ(seen.parent_path(), PreviewCacheDir(project_));
    // The extension comes twice, once within the final name and once at the very end, where ffmpeg
    // looks for it.
    EXPECT_TRUE(seen.filename().string().starts_with("." + key + ".bin~scratch-" + std::to_string(getpid()) + "-"))
        << seen;
    EXPECT_EQ(seen.extension(), ".bin");
    EXPECT_EQ(Cached(), std::vector<std::string>{});
    auto good = Derived(project_, src, "test", ".bin", [](const fs::path& tmp) -> Result<> {
        mt::WriteText(tmp, "done");
        return {};
    });
    ASSERT_TRUE(good);
    EXPECT_EQ(*ReadFile(*good), "done");
    // Mode 0755; the mask drops the bits beyond the nine permission ones.
    EXPECT_EQ(fs::status(PreviewCacheDir(project_)).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

TEST_F(Previews, ContactSheetTilesSixByFour) {
    fs::path video = dir_ / "take.mp4";
    mt::MakeVideo(video, "testsrc2=s=320x240", 2);
    Spy("ffmpeg");
    struct Case {
        double interval;
        const char* fps;
    };
    // The rate is one over the interval: 0.2 s gives 5, and 2.0 / 24 gives 12, which spreads 24
    // tiles over the two seconds. Zero or a negative interval falls back to 4 frames a second.
    // That yields about 8 frames for 24 places, and the sheet keeps its full size, 1468x740, all
    // the same.
    for (auto c : {Case{0.2, "fps=5"}, Case{0, "fps=4"}, Case{-1, "fps=4"}, Case{2.0 / 24, "fps=12"}}) {
        fs::path out = dir_ / "planche.jpg";
        auto r = ContactSheet(video, out, c.interval);
        ASSERT_TRUE(r) << r.error().text;
        // 6 frames of 240 wide with 4 between and around them; 4 rows of 180.
        EXPECT_EQ(mt::SizeOf(out), std::make_pair(6 * 240 + 5 * 4 + 2 * 4, 4 * 180 + 3 * 4 + 2 * 4)) << c.fps;
        EXPECT_EQ(partShown(Calls("ffmpeg").back(), out),
                  "-v error -y " + mt::Joined(MediaInput(video)) + " -vf " + c.fps +
                      ",scale=240:-2,tile=6x4:padding=4:margin=4 -frames:v 1 -q:v 3 <part>");
    }
}

TEST_F(Previews, ExtractFrameSeeksFromEitherEnd) {
    fs::path video = dir_ / "take.mp4";
    mt::MakeRedThenBlue(video);
    Spy("ffmpeg");
    struct Case {
        double at;
        const char* seek;
        const char* colour;
    };
    // A negative time counts back from the end through "-sseof", others from the start through
    // "-ss", both with three decimals. An empty colour marks the case expected to fail.
    for (auto c : {Case{-0.05, "-sseof -0.050", "0,0,255"}, Case{-0.1, "-sseof -0.100", "0,0,255"},
                   Case{0.2, "-ss 0.200", "255,0,0"}, Case{2.5, "-ss 2.500", ""}}) {
        fs::path out = dir_ / "frame.png";
        std::error_code ec;
        // Without this the frame of the case before would still be there, and the check that a
        // failed extraction leaves no file would not hold.
        fs::remove(out, ec);
        auto r = ExtractFrame(video, out, c.at);
        // Compared before looking at the result, so the command of the failing case is checked
        // too.
        EXPECT_EQ(
            partShown(Calls("ffmpeg").back(), out),
            std::string("-v error -y ") + c.seek + " " + mt::Joined(MediaInput(video)) + " -frames:v 1 -q:v 2 <part>");
        if (!*c.colour) {  // past the end: nothing to take
            ASSERT_FALSE(r) << c.seek;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_TRUE(r) << c.seek << ": " << r.error().text;
        EXPECT_EQ(mt::ColourOf(out), c.colour) << c.seek;
        EXPECT_EQ(mt::SizeOf(out), std::make_pair(160, 120));
    }
}

}  // namespace
}  // namespace studio
