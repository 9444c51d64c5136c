// The helpers every generation shares.
#include "studio/generate/generation.h"

#include <gtest/gtest.h>

#include "studio/generate/generation_testing.h"
#include "studio/generate/shot_generation.h"

namespace studio {
namespace {

TEST(SeedOr, KeepsAPositiveSeedAndDrawsOtherwise) {
    EXPECT_EQ(SeedOr(42), 42);
    // Nine billion is above the range of drawn seeds, which shows that a seed asked for is not
    // clamped to that range.
    EXPECT_EQ(SeedOr(int64_t{9'000'000'000}), 9'000'000'000);
    std::set<int64_t> drawn;
    for (int64_t asked : {0, -1, 0, 0, -9}) {
        int64_t s = SeedOr(asked);
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 1'000'000'000);
        drawn.insert(s);
    }
    // Five equal draws from a billion values have a chance of about 1 in 10^36, so this does not
    // fail by bad luck.
    EXPECT_GT(drawn.size(), 1u);
}

TEST(StepParser, LastCounterOfTheLine) {
    struct Case {
        std::string_view line;
        double fraction;  // -1: no progress
        std::string_view detail;
    };
    const Case cases[] = {
        {" 45%|████▌     | 9/20 [00:05<00:06,  1.80it/s]", 0.45, "Étape 9/20"},
        {"step 1/2 then 3/4", 0.75, "Étape 3/4"},
        {"40/40", 1, "Étape 40/40"},
        {"0/8", 0, "Étape 0/8"},
        {" 99%| 12/10 [00:01]", -1, ""},  // the last counter is past its end
        {"7/0", -1, ""},
        {"9999/10000", 0.9999, "Étape 9999/10000"},
        {"1/10001", -1, ""},
        {"1/2/3", 0.5, "Étape 1/2"},         // matches do not overlap
        {"99999999999999999999/3", -1, ""},  // no number fits
        {"Loading model", -1, ""},
        {"", -1, ""},
    };
    // One parser serves all the lines: it keeps nothing from one line to the next, so a rejected
    // line cannot affect the one after it.
    auto parse = StepParser("Étape");
    for (const auto& c : cases) {
        auto got = parse(c.line);
        if (c.fraction < 0) {
            EXPECT_FALSE(got) << c.line;
            continue;
        }
        ASSERT_TRUE(got) << c.line;
        EXPECT_DOUBLE_EQ(got->fraction, c.fraction) << c.line;
        EXPECT_EQ(got->detail, c.detail) << c.line;
        EXPECT_EQ(got->key, "step");
        // The arguments must rebuild the counter shown in the detail: "Étape 9/20" after its space
        // is "9/20", and n and total are 9 and 20.
        EXPECT_EQ(got->args.at("n") + "/" + got->args.at("total"), c.detail.substr(c.detail.find(' ') + 1)) << c.line;
    }
}

TEST(Frames, BothVideoEnginesCoverTheDuration) {
    struct Case {
        double seconds;
        int mlx, comfy;
    };
    // The expected counts are 24 and 16 frames a second plus one: 3 seconds give 3 × 24 + 1 = 73
    // and 3 × 16 + 1 = 49, and 2.5 seconds give 61 and 41.
    constexpr Case cases[] = {{3, 73, 49}, {5, 121, 81}, {1, 25, 17}, {2.5, 61, 41}};
    for (auto c : cases) {
        EXPECT_EQ(MLXFrames(c.seconds), c.mlx) << c.seconds;
        EXPECT_EQ(ComfyVideoFrames(c.seconds), c.comfy) << c.seconds;
    }
}

class Prompts : public testing::GenerationTest {};

TEST_F(Prompts, ComposeTakesTheEspaceStyleAndThePhysicsRule) {
    auto espace = *s->projects->Create({.name = "Marque", .kind = "espace"});
    auto film = *s->projects->Create({.name = "Spot", .parent = espace.id});
    ASSERT_TRUE(s->projects->Update(espace.id, [](Project& p) -> Result<> {
        p.style = "  lumière chaude ";
        return {};
    }));
    // Changed in memory and not saved: ComposePrompt takes the project as passed and loads just
    // its parent from the store, which is why the espace's style went through Update above.
    film.style = " grain 16 mm ";
    EXPECT_EQ(ComposePrompt("  Elle sourit ", film, *s->projects),
              "Elle sourit Style: lumière chaude grain 16 mm" + std::string(kPhysicsSentence));

    film.style = "";
    // The sentence appeared above without the rule being set here, so a newly created project has
    // it on.
    film.physicsRule = false;
    // An empty project style must not leave a space after the espace's.
    EXPECT_EQ(ComposePrompt("Elle sourit", film, *s->projects), "Elle sourit Style: lumière chaude");
    film.parent = "";
    // With no style at all the " Style: " label goes too.
    EXPECT_EQ(ComposePrompt("Elle sourit", film, *s->projects), "Elle sourit");
}

TEST_F(Prompts, RequireNamesTheFirstMissingComponent) {
    // Neither component is installed yet, so the answer depends on the order of the list.
    EXPECT_EQ(Require(models.string(), {"comfyui-gguf", "qwen-edit"}).error().text, "COMPONENT_MISSING:comfyui-gguf");
    InstallMLX();
    // The unknown ID comes first to show that it is skipped without ending the check of those
    // after it.
    EXPECT_TRUE(Require(models.string(), {"not-in-catalogue", "wan-env", "wan5b", "voice-local"}));
    // The MLX install does not bring wan-a14b, so the check passes wan-env and stops at the second
    // ID.
    EXPECT_EQ(Require(models.string(), {"wan-env", "wan-a14b"}).error().text, "COMPONENT_MISSING:wan-a14b");
}

}  // namespace
}  // namespace studio
