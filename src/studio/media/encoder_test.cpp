// The hardware encoder check and the encoder arguments.
#include "studio/media/encoder.h"

#include <gtest/gtest.h>

#include "studio/media/media_fixtures.h"

namespace studio {
namespace {

using Args = std::vector<std::string>;

TEST(VideoCodecArgs, Table) {
    struct Case {
        bool hardware, preview;
        Args want;
    };
    const Case cases[] = {
        {true, true, {"-c:v", "h264_videotoolbox", "-b:v", "4M", "-profile:v", "high", "-pix_fmt", "yuv420p"}},
        {true, false, {"-c:v", "h264_videotoolbox", "-b:v", "14M", "-profile:v", "high", "-pix_fmt", "yuv420p"}},
        {false, true, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26", "-pix_fmt", "yuv420p"}},
        {false, false, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-pix_fmt", "yuv420p"}},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoCodecArgsFor(c.hardware, c.preview), c.want) << c.hardware << c.preview;
}

TEST(VideoCodecArgs, EncoderListIsRead) {
    EXPECT_TRUE(ListsVideoToolbox(" V....D h264_videotoolbox    VideoToolbox H.264 Encoder (codec h264)\n"));
    EXPECT_FALSE(ListsVideoToolbox(" V....D libx264    libx264 H.264 / AVC (codec h264)\n"));
    EXPECT_FALSE(ListsVideoToolbox(""));
}

class HardwareEncoder : public mediatest::MediaSandbox {};

// This machine's ffmpeg has no VideoToolbox: renders take the software path, and the list is
// asked for once however often the answer is needed.
TEST_F(HardwareEncoder, AbsentHereAndAskedOnce) {
    Spy("ffmpeg");
    EXPECT_FALSE(HasVideoToolbox());
    size_t runs = Calls("ffmpeg").size();
    EXPECT_LE(runs, 1u);
    if (runs == 1) {
        EXPECT_EQ(Calls("ffmpeg")[0], "-hide_banner -encoders");
    }
    EXPECT_FALSE(HasVideoToolbox());
    EXPECT_EQ(VideoCodecArgs(false), VideoCodecArgsFor(false, false));
    EXPECT_EQ(Calls("ffmpeg").size(), runs);
}

}  // namespace
}  // namespace studio
