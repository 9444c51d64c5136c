// Stills from a real video, through a real "frames" job and ffmpeg.
#include "studio/generate/frame_extraction.h"

#include <gmock/gmock.h>

#include "studio/generate/generation_testing.h"

namespace studio {
namespace {

using ::testing::ElementsAre;
using testing::ProbeFile;

class FrameExtraction : public testing::GenerationTest {};

TEST(FrameName, TimesWrittenWithTwoDecimals) {
    struct Case {
        double t;
        std::string_view want;
    };
    constexpr Case cases[] = {{0, "clip-000.00s"},       {3.5, "clip-003.50s"}, {12.25, "clip-012.25s"},
                              {1234.5, "clip-1234.50s"}, {-0.1, "clip-fin"},    {-7, "clip-fin"}};
    // The time is printed on a mismatch because several cases share the same expected name.
    for (auto [t, want] : cases) EXPECT_EQ(FrameName("clip", t), want) << t;
}

TEST_F(FrameExtraction, StillsInTheOrderAskedWithTheirOrigin) {
    // Fourteen seconds put 12.25 inside the video and leave the 99 asked for later well past its
    // end.
    Video("plans/Plan.mp4", 14);
    auto job = ExtractFrames(s->Generation(), project, "plans/Plan.mp4", {0, 12.25, -0.1}, "");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "cpu");
    EXPECT_EQ(job->type, "frames");
    EXPECT_EQ(job->title, "Images extraites · Plan.mp4");
    // The extraction sets neither an engine nor the cloud flag on its job, so both keep their
    // defaults.
    EXPECT_TRUE(job->engine.empty());
    EXPECT_FALSE(job->cloud);
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    // FrameName gives "Plan-012.25s", yet the file is "plan-012-25s.jpg": the claim rewrites the
    // name it is given, so the path must be read from the reservation and not rebuilt from
    // FrameName.
    EXPECT_THAT(done.outputs, ElementsAre("images-depart/plan-000-00s.jpg", "images-depart/plan-012-25s.jpg",
                                          "images-depart/plan-fin.jpg"));
    EXPECT_EQ(done.progress, 1);
    for (auto& out : done.outputs) {
        auto probe = ProbeFile(dir / out);
        EXPECT_EQ(probe.codec, "mjpeg") << out;
        // The test video is 160 pixels wide, so the still keeps the size of the frame.
        EXPECT_EQ(probe.width, 160) << out;
    }
    Project p = LoadProject();
    const MediaMeta& m = p.media["images-depart/plan-012-25s.jpg"];
    EXPECT_EQ(m.source.at("engine").Str(), "ffmpeg");
    EXPECT_EQ(m.source.at("from").Str(), "plans/Plan.mp4");
    EXPECT_EQ(m.source.at("time").Number(), 12.25);
    // The time is recorded as it was asked, still negative, not as a position worked out from the
    // duration.
    EXPECT_EQ(p.media["images-depart/plan-fin.jpg"].source.at("time").Number(), -0.1);

    // The same times again, into another folder: new names, nothing overwritten; a time past the
    // end fails the job with ffmpeg's report and keeps the stills already made.
    auto again = ExtractFrames(s->Generation(), project, "plans/Plan.mp4", {-0.1, 0, 99}, "references/decors");
    ASSERT_TRUE(again);
    Job second = Finished(*again);
    EXPECT_EQ(second.status, kJobFailed);
    EXPECT_EQ(second.error, "NO_OUTPUT: nothing was written for plan-099-00s.jpg");  // ffmpeg exits 0 there
    EXPECT_THAT(second.outputs, ElementsAre("references/decors/plan-fin.jpg", "references/decors/plan-000-00s.jpg"));
    // Two of three stills were done when the third failed, and the failure does not move the
    // progress.
    EXPECT_NEAR(second.progress, 2.0 / 3, 1e-9);
    // Entries sorts by name and includes hidden files, so this order differs from the outputs
    // above, and it shows that the failed claim left nothing behind.
    EXPECT_THAT(Entries("references/decors"), ElementsAre("plan-000-00s.jpg", "plan-fin.jpg"));
    Job third = Finished(*ExtractFrames(s->Generation(), project, "plans/Plan.mp4", {-0.1}, "references/decors"));
    // plan-fin.jpg is already in this folder from the second job, so the claim moves on to a
    // numbered name.
    EXPECT_THAT(third.outputs, ElementsAre("references/decors/plan-fin-2.jpg"));
}

}  // namespace
}  // namespace studio
