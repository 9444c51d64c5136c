/*
 * Checks the YAML text, the quoting it depends on and the file on disk. The layout is spelled out
 * once, in the first test; the last one compares the file with ExtraPathsText itself, so a change
 * of layout needs an edit in one place.
 */
#include "studio/services/extra_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "studio/core/fs.h"
#include "studio/core/unicode.h"
#include "studio/platform/dirs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

TEST(ExtraPaths, ExactLines) {
    EXPECT_EQ(ExtraPathsText("/Users/me/models"),
              "studio:\n"
              "  base_path: \"/Users/me/models/studio-models\"\n"
              "  unet: unet\n"
              "  diffusion_models: unet\n"
              "  loras: loras\n"
              "  vae: vae\n"
              "  text_encoders: text_encoders\n"
              "  clip: text_encoders\n"
              "  checkpoints: checkpoints\n"
              "wan_a14b:\n"
              "  base_path: \"/Users/me/models/wan-a14b\"\n"
              "  unet: |\n"
              "    unet/HighNoise\n"
              "    unet/LowNoise\n"
              "  loras: loras\n"
              "  vae: vae/split_files/vae\n"
              "  text_encoders: text\n"
              "  clip: text\n");
}

TEST(ExtraPaths, QuotingEscapesWhatYamlWouldMisread) {
    // Tab and newline get their short escapes, other control bytes two hex digits, and valid UTF-8
    // stays readable, while a byte that isn't valid UTF-8 is escaped too. The NUL case passes its
    // length, 7, because a plain literal would stop at the NUL.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"/plain/path", R"("/plain/path")"},
        {R"(/a "b"\c)", R"("/a \"b\"\\c")"},
        {"/tab\there/new\nline", R"("/tab\there/new\nline")"},
        {std::string("/nul\0x\x1b", 7), R"("/nul\x00x\x1b")"},
        {"/Modèles/é 日本", "\"/Modèles/é 日本\""},
        {"/bad\xff", R"("/bad\xff")"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

TEST(ExtraPaths, WrittenInTheSupportFolderPrivately) {
    testing::TempHome home;
    auto path = WriteExtraPaths("/m");
    EXPECT_EQ(path, SupportDir() / "comfy-extra-model-paths.yaml");
    // A file that can't be read compares as empty text and fails here.
    EXPECT_EQ(ReadFile(path).value_or(""), ExtraPathsText("/m"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace studio
