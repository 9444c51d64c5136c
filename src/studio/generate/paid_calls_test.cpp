// The paid calls end to end through the fake services: what each one writes to the ledger, and a
// cap that refuses a call before the service sees it.
#include <gmock/gmock.h>

#include "studio/core/codes.h"
#include "studio/generate/audio_generation.h"
#include "studio/generate/generation_testing.h"
#include "studio/generate/image_generation.h"
#include "studio/generate/shot_generation.h"
#include "studio/ledger/ledger.h"

namespace studio {
namespace {

// Gives each test a cloud set-up with known prices and one shot ready to be filmed by Replicate,
// so that costs can be worked out by hand.
class PaidCalls : public testing::GenerationTest {
  protected:
    // The base class's set-up runs first, since the calls below work on the studio and project it
    // provides.
    void SetUp() override {
        GenerationTest::SetUp();
        UseCloud();
        ChangeSettings([](Settings& st) {
            st.elevenVoiceId = "voix-maison";
            // Each row is engine, model, unit and price per unit. The six prices differ, so a call
            // priced from the wrong row shows up as a wrong cost.
            st.budget.prices = {{"openai", "gpt-image-1", "image", 0.25},
                                {"replicate", "qwen/qwen-image-edit-plus", "image", 0.03},
                                {"replicate", "wan-video/wan-2.2-i2v-fast", "second", 0.02},
                                {"elevenlabs", "eleven_multilingual_v2", "character", 0.001},
                                {"elevenlabs", "sound-generation", "second", 0.01},
                                {"elevenlabs", "music", "second", 0.1}};
        });
        Image("images-depart/start.png");
        // GenerateShot refuses a shot without a start image. The 5 seconds set here are the units
        // of the video call: 5 × 0.02 = 0.10.
        ASSERT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
            p.shots = {{.id = "s1",
                        .name = "Nuit",
                        .duration = 5,
                        .prompt = "p",
                        .startImage = "images-depart/start.png",
                        .engine = "replicate"}};
            return {};
        }));
        Cloud().Control(json::Value::MakeObject({{"replicate", json::Value::MakeObject({{"ext", ".mp4"}})}}));
    }
};

TEST_F(PaidCalls, EachCloudCallWritesOneEntryWithItsUnitsAndEstimate) {
    // The requests are stored as functions so that each is made inside the loop, after the
    // previous job has finished and its entry is in the ledger.
    struct Case {
        std::string name;
        std::function<Result<Job>()> request;
        std::string engine, model, unit;
        // Cost is units times the fixture's price. "Bonjour à tous" counts as 14 characters
        // although "à" takes two bytes in UTF-8: 14 × 0.001 = 0.014. The sound effect asks for 45
        // seconds but is priced on the 30 sent: 30 × 0.01 = 0.3.
        double units, cost;
    } cases[] = {
        {"openai image",
         [&] { return GenerateImage(s->Generation(), project, {.prompt = "chat", .engine = "openai"}); }, "openai",
         "gpt-image-1", "image", 1, 0.25},
        {"replicate image",
         [&] { return GenerateImage(s->Generation(), project, {.prompt = "chien", .engine = "replicate"}); },
         "replicate", "qwen/qwen-image-edit-plus", "image", 1, 0.03},
        {"replicate video", [&] { return GenerateShot(s->Generation(), project, "s1"); }, "replicate",
         "wan-video/wan-2.2-i2v-fast", "second", 5, 0.1},
        {"voice",
         [&] { return GenerateAudio(s->Generation(), project, {.kind = "voice", .prompt = "Bonjour à tous"}); },
         "elevenlabs", "eleven_multilingual_v2", "character", 14, 0.014},
        {"sound effect of 45 s, sent as 30",
         [&] { return GenerateAudio(s->Generation(), project, {.kind = "sfx", .prompt = "porte", .seconds = 45}); },
         "elevenlabs", "sound-generation", "second", 30, 0.3},
        {"music",
         [&] {
             // No length is given here, and the call is expected to count 30 seconds: 30 × 0.1 =
             // 3.
             return GenerateAudio(s->Generation(), project,
                                  {.kind = "music", .engine = "elevenlabs", .prompt = "jazz"});
         },
         "elevenlabs", "music", "second", 30, 3},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = c.request();
        ASSERT_TRUE(job) << job.error().text;
        // The estimate is known before the job runs, and must equal the cost written to the ledger
        // afterwards.
        EXPECT_NEAR(job->estimate, c.cost, 1e-9);
        EXPECT_EQ(job->currency, "USD");
        Job done = Finished(*job);
        ASSERT_EQ(done.status, kJobDone) << done.error;
        auto entries = s->ledger->Entries(project);
        ASSERT_TRUE(entries);
        // The count grows by exactly one per call, so a call that wrote no entry, or two, stops
        // the test at its own case.
        ASSERT_EQ(entries->size(), ++n);
        const LedgerEntry& e = entries->back();
        EXPECT_EQ(e.engine, c.engine);
        EXPECT_EQ(e.model, c.model);
        EXPECT_THAT(e.units, ::testing::ElementsAre(::testing::Pair(c.unit, c.units)));
        EXPECT_NEAR(e.cost, c.cost, 1e-9);
        EXPECT_EQ(e.job, done.id);
        EXPECT_EQ(e.who, "interface");
        EXPECT_EQ(e.outcome, "done");
        EXPECT_TRUE(e.billed);
    }
    // The project's total is the sum of the six costs, 3.694.
    EXPECT_NEAR(s->ledger->StandingOf(project)->projectSpent, 0.25 + 0.03 + 0.1 + 0.014 + 0.3 + 3, 1e-9);
}

TEST_F(PaidCalls, FailedCallsAreEntriesBilledOnlyWhenTheServiceWorked) {
    // Refused by the service: not billed.
    Cloud().Control(
        json::Value::MakeObject({{"openai", json::Value::MakeObject({{"mode", "error"}, {"status", 400}})}}));
    // The request is accepted and the refusal comes while the job runs, so there is a job to wait
    // for and a ledger entry to read.
    Job refused = Finished(*GenerateImage(s->Generation(), project, {.prompt = "chat", .engine = "openai"}));
    ASSERT_EQ(refused.status, kJobFailed);
    // A prediction that ran and failed: billed.
    Cloud().Control(json::Value::MakeObject({{"replicate", json::Value::MakeObject({{"mode", "fail"}})}}));
    Job failed = Finished(*GenerateShot(s->Generation(), project, "s1"));
    ASSERT_EQ(failed.status, kJobFailed);

    // Entries come in the order of the calls: the refused image first, then the failed video.
    auto e = *s->ledger->Entries(project);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].outcome, "failed");
    EXPECT_FALSE(e[0].billed);
    EXPECT_TRUE(e[0].error.starts_with("HTTP_400")) << e[0].error;
    EXPECT_EQ(e[1].outcome, "failed");
    EXPECT_TRUE(e[1].billed);
    // Only the video's 5 × 0.02 counts as spent; the image's 0.25 was not billed and must not
    // weigh on the project.
    EXPECT_NEAR(s->ledger->StandingOf(project)->projectSpent, 0.1, 1e-9);
}

TEST_F(PaidCalls, ACapRefusesTheRequestBeforeTheServiceSeesIt) {
    // The cap leaves room for one image at 0.25 but not for a second, as 0.25 + 0.25 = 0.50 is
    // above 0.30.
    ChangeSettings([&](Settings& st) { st.budget.caps[project] = 0.3; });
    // The test waits for this job to finish, so that its 0.25 stands as spent when the next
    // request is weighed.
    Job first = Finished(*GenerateImage(s->Generation(), project, {.prompt = "chat", .engine = "openai", .name = "a"}));
    ASSERT_EQ(first.status, kJobDone) << first.error;
    ASSERT_EQ(Cloud().Requests("openai").size(), 1u);

    auto refused = GenerateImage(s->Generation(), project, {.prompt = "chat", .engine = "openai", .name = "b"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "BUDGET_EXCEEDED: project cap: spent 0.25, estimate 0.25, cap 0.30 USD");
    auto shot = GenerateShot(s->Generation(), project, "s1");  // 0.10 more would pass it too
    // The shot would bring the total to 0.25 + 0.10 = 0.35, still above 0.30.
    ASSERT_FALSE(shot);
    EXPECT_TRUE(shot.error().Is(codes::kBudgetExceeded));
    EXPECT_EQ(Cloud().Requests("openai").size(), 1u);
    EXPECT_TRUE(Cloud().Requests("replicate").empty());
    // The refused request must not leave its claimed name behind either.
    EXPECT_THAT(Entries("images-depart"), ::testing::Not(::testing::Contains("b.png")));
    // Local engines cost nothing and are never held by the cap.
    EXPECT_EQ(s->ledger->Entries(project)->size(), 1u);
}

}  // namespace
}  // namespace studio
