/*
 * Tests the price table, the billing rule and the Ledger against files under a temporary home. The
 * fixture builds settings, projects and a ledger over an espace with two projects; its tests set
 * their prices and caps through Budget, make one-image calls with Image and take them through
 * Reserve and Settle, or through Pay where nothing in between matters. The last tests build a
 * second Ledger over the same files, which stands for a restart because its sums must come from
 * disk.
 */
#include "studio/ledger/ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "studio/config/settings.h"
#include "studio/core/change_actor.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

class LedgerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg = Config::LoadFrom(home.Path() / "settings.json");
        projects = std::make_unique<Projects>(*cfg);
        ledger = std::make_shared<Ledger>(*cfg, *projects);
        espace = projects->Create({.name = "Marque", .kind = "espace"})->id;
        film = projects->Create({.name = "Film", .kind = "projet", .parent = espace})->id;
        teaser = projects->Create({.name = "Teaser", .kind = "projet", .parent = espace})->id;
    }
    // Changes a copy of the settings and stores it; new caps and prices take effect at once
    // because the Ledger asks for the settings on each operation. The name hides the struct inside
    // the fixture, hence studio::Budget.
    void Budget(const std::function<void(studio::Budget&)>& change) {
        Settings s = cfg->Get();
        change(s.budget);
        ASSERT_TRUE(cfg->Set(s));
    }
    std::filesystem::path File(const std::string& id) { return *projects->Dir(id) / ".studio" / kLedgerFile; }
    Ledger::Call Image(const std::string& project) {
        return {.project = project, .engine = "openai", .model = "gpt-image-1", .units = {{"image", 1}}};
    }
    // A failed ASSERT leaves only this helper, not the calling test. After Settle the Hold's
    // destructor has nothing left to release.
    void Pay(const Ledger::Call& c) {
        auto h = ledger->Reserve(c);
        ASSERT_TRUE(h) << h.error().text;
        ASSERT_TRUE(ledger->Settle(**h, "j1", Result<>{}, false));
    }

    // Members are destroyed in reverse order, so the ledger goes before the projects and settings
    // it holds by reference, and the temporary home goes after them.
    testing::TempHome home;
    std::unique_ptr<Config> cfg;
    std::unique_ptr<Projects> projects;
    std::shared_ptr<Ledger> ledger;
    std::string espace, film, teaser;
};

TEST(Prices, EstimateTakesTheModelRowThenTheEnginesAnyRow) {
    studio::Budget b;
    b.prices = {{"replicate", "a/b", "image", 0.5},
                {"replicate", "*", "image", 2},
                {"anthropic", "*", "token-in", 0.001},
                {"anthropic", "*", "token-out", 0.01}};
    // The first case takes the exact row, 3 × 0.5 = 1.5, though the "*" row asks 2. The last one
    // adds two units, 1000 × 0.001 + 100 × 0.01 = 2.
    struct Case {
        std::string engine, model;
        Units units;
        double cost;
    } cases[] = {
        {"replicate", "a/b", {{"image", 3}}, 1.5},
        {"replicate", "c/d", {{"image", 1}}, 2},
        {"replicate", "a/b", {{"second", 10}}, 0},  // no price for the unit
        {"openai", "gpt-image-1", {{"image", 1}}, 0},
        {"anthropic", "claude", {{"token-in", 1000}, {"token-out", 100}}, 2},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Estimate(b, c.engine, c.model, c.units), c.cost) << c.engine << c.model;
}

TEST(Prices, AnEditedTableKeepsItsRowsAndGetsBackTheDeletedOnes) {
    testing::TempHome home;
    auto cfg = Config::LoadFrom(home.Path() / "settings.json");
    Settings s = cfg->Get();
    EXPECT_EQ(s.budget.currency, "USD");
    EXPECT_EQ(s.budget.prices.size(), DefaultPrices().size());
    // Replaces the whole table with two rows, one priced 0 and one with an empty model, so the
    // checks below show what the settings put back or change by themselves.
    s.budget.prices = {{"openai", "gpt-image-1", "image", 0}, {"replicate", "", "image", 1}};
    // A negative cap is expected back as 0, which the ledger takes as no cap.
    s.budget.turn = -3;
    ASSERT_TRUE(cfg->Set(s));
    auto got = cfg->Get().budget;
    EXPECT_DOUBLE_EQ(Estimate(got, "openai", "gpt-image-1", {{"image", 4}}), 0);   // an edit stays
    EXPECT_DOUBLE_EQ(Estimate(got, "replicate", "any/model", {{"image", 1}}), 1);  // blank model: any
    EXPECT_GT(Estimate(got, "elevenlabs", "music", {{"second", 30}}), 0);          // back from the defaults
    EXPECT_EQ(got.turn, 0);
    // And it survives a reload.
    auto again = Config::LoadFrom(home.Path() / "settings.json");
    EXPECT_DOUBLE_EQ(Estimate(again->Get().budget, "openai", "gpt-image-1", {{"image", 4}}), 0);
}

// Billed is the default: a message without a code, like the connection reset, counts as billed,
// while refusals such as a missing key or an HTTP status come out free.
TEST(Prices, BilledDespiteFailure) {
    struct Case {
        std::string error;
        bool billed;
    } cases[] = {{"API_KEY_MISSING:openai", false},
                 {"HTTP_429: slow down", false},
                 {"REPLICATE_FAILED: out of memory", true},
                 {"NO_OUTPUT", true},
                 {"CANCELLED", true},
                 {"DOWNLOAD_URL_NOT_HTTPS", true},
                 {"read /x: Connection reset by peer", true},
                 {"VOICE_ID_REQUIRED", false}};
    for (const auto& c : cases) EXPECT_EQ(BilledDespite(Error{c.error}), c.billed) << c.error;
}

TEST_F(LedgerTest, SettledCallsAreEntriesWithTheirOutcome) {
    Budget([](studio::Budget& b) { b.prices = {{"openai", "gpt-image-1", "image", 0.25}}; });
    {
        // The scope ends with this block, so the two later calls are made as "interface".
        ActorScope asker({.kind = "assistant", .detail = "anthropic"});
        Pay(Image(film));
    }
    auto failed = ledger->Reserve(Image(film));
    ASSERT_TRUE(failed);
    ASSERT_TRUE(ledger->Settle(**failed, "j2", Result<>(Fail("HTTP_500: down")), false));
    auto cancelled = ledger->Reserve(Image(film));
    ASSERT_TRUE(cancelled);
    // kCancelled is not among the codes BilledDespite excludes, so this call is billed like the
    // finished one.
    ASSERT_TRUE(ledger->Settle(**cancelled, "j3", Result<>(Fail(codes::kCancelled)), true));

    auto e = ledger->Entries(film);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 3u);
    const auto& first = (*e)[0];
    EXPECT_EQ(first.project, film);
    EXPECT_EQ(first.espace, espace);
    EXPECT_EQ(first.engine, "openai");
    EXPECT_EQ(first.model, "gpt-image-1");
    EXPECT_DOUBLE_EQ(first.units.at("image"), 1);
    EXPECT_DOUBLE_EQ(first.cost, 0.25);
    EXPECT_EQ(first.currency, "USD");
    EXPECT_EQ(first.who, "assistant:anthropic");
    EXPECT_EQ(first.job, "j1");
    EXPECT_EQ(first.outcome, "done");
    EXPECT_TRUE(first.billed);
    EXPECT_EQ((*e)[1].who, "interface");
    EXPECT_EQ((*e)[1].outcome, "failed");
    EXPECT_FALSE((*e)[1].billed);
    EXPECT_EQ((*e)[2].outcome, "cancelled");
    EXPECT_TRUE((*e)[2].billed);

    auto st = ledger->StandingOf(film);
    ASSERT_TRUE(st);
    EXPECT_DOUBLE_EQ(st->projectSpent, 0.5);  // the refused call is not counted
}

TEST_F(LedgerTest, ACapRefusesWithTheFiguresAndADroppedHoldFreesItsShare) {
    Budget([&](studio::Budget& b) {
        b.prices = {{"openai", "gpt-image-1", "image", 1}};
        b.projectMonthly = 2.5;
    });
    Pay(Image(film));
    auto held = ledger->Reserve(Image(film));
    ASSERT_TRUE(held);
    EXPECT_DOUBLE_EQ((*held)->Remaining(), 0.5);
    // What an approval card shows for the next call: the one in flight counted.
    auto quote = ledger->QuoteOf(Image(film));
    EXPECT_TRUE(quote.capped);
    EXPECT_DOUBLE_EQ(quote.estimate, 1);
    // The cap of 2.5 less 1 spent and 1 held leaves 0.5; the quoted 1 takes it to -0.5. A Quote is
    // not clamped, so it shows by how much a cap would be passed.
    EXPECT_DOUBLE_EQ(quote.remaining, -0.5);
    auto refused = ledger->Reserve(Image(film));
    ASSERT_FALSE(refused);
    // The spent figure holds the settled call and the one in flight: 2 + 1 is above 2.5.
    EXPECT_EQ(refused.error().text, "BUDGET_EXCEEDED: project cap: spent 2.00, estimate 1.00, cap 2.50 USD");
    held->reset();  // a job that never ran
    // The Hold returned here is a temporary and dies with the statement, so its reservation does
    // not weigh on the next check.
    EXPECT_TRUE(ledger->Reserve(Image(film)));

    // A cap of its own for one project replaces the default; the other keeps it.
    Budget([&](studio::Budget& b) { b.caps[film] = 10; });
    EXPECT_TRUE(ledger->Reserve(Image(film)));
}

TEST_F(LedgerTest, TheEspaceSumsItsProjectsAndCapsThemTogether) {
    Budget([&](studio::Budget& b) {
        b.prices = {{"openai", "gpt-image-1", "image", 1}};
        b.espaceMonthly = 3;
    });
    Pay(Image(film));
    Pay(Image(film));
    Pay(Image(teaser));
    auto st = ledger->StandingOf(espace);
    ASSERT_TRUE(st);
    EXPECT_DOUBLE_EQ(st->espaceSpent, 3);
    EXPECT_DOUBLE_EQ(st->Remaining(), 0);
    auto of = ledger->StandingOf(teaser);
    EXPECT_DOUBLE_EQ(of->projectSpent, 1);
    EXPECT_DOUBLE_EQ(of->espaceSpent, 3);
    // The project check passes; the shared total refuses, as 3 + 1 is above 3.
    auto refused = ledger->Reserve(Image(teaser));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("BUDGET_EXCEEDED: espace cap: spent 3.00")) << refused.error().text;
    // A project outside the espace is not held by its cap.
    auto alone = projects->Create({.name = "Seul"})->id;
    EXPECT_TRUE(ledger->Reserve(Image(alone)));
}

// Sixteen threads try four calls each, 64 in all, against room for 7. An accepted call moves from
// reserved to spent under one lock and is billed, so its room does not come back and exactly 7 get
// through whatever the schedule.
TEST_F(LedgerTest, CallsRacingOneCapNeverPassItTogether) {
    Budget([&](studio::Budget& b) {
        b.prices = {{"openai", "gpt-image-1", "image", 1}};
        b.espaceMonthly = 7;
    });
    std::atomic<int> accepted = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 4; ++k) {
                auto h = ledger->Reserve(Image(i % 2 ? film : teaser));
                if (!h) {
                    EXPECT_TRUE(h.error().Is(codes::kBudgetExceeded)) << h.error().text;
                    ++refused;
                    continue;
                }
                ++accepted;
                // Keeps the reservation open for a moment, so that other threads can meet calls in
                // flight and not just settled ones.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(ledger->Settle(**h, "j", Result<>{}, false));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted, 7);
    EXPECT_EQ(refused, 64 - 7);
    EXPECT_DOUBLE_EQ(ledger->StandingOf(espace)->espaceSpent, 7);
}

TEST_F(LedgerTest, ATurnCapCountsTheTurnsCallsOnly) {
    Budget([&](studio::Budget& b) {
        b.prices = {{"openai", "gpt-image-1", "image", 1}, {"anthropic", "*", "token-out", 0.001}};
        b.turn = 2;
    });
    ActorScope turn({.kind = "assistant", .detail = "anthropic", .group = "t1"});
    ASSERT_TRUE(ledger->Record({.project = film, .engine = "anthropic", .model = "m", .units = {{"token-out", 500}}},
                               CurrentAsker(), "done", true));
    // A call of the turn still in flight counts as much as a settled one.
    auto held = ledger->Reserve(Image(film));
    ASSERT_TRUE(held);
    // The cap of 2 less 0.5 recorded (500 tokens at 0.001) less 1 held; a further 1 would make
    // 2.5.
    EXPECT_DOUBLE_EQ(ledger->TurnRemaining("t1"), 0.5);
    auto refused = ledger->Reserve(Image(film));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("BUDGET_EXCEEDED: turn cap: spent 1.50")) << refused.error().text;
    ASSERT_TRUE(ledger->Settle(**held, "j1", Result<>{}, false));
    // Unchanged by settling: the 1 moved from the reservation to the turn's settled spending.
    EXPECT_DOUBLE_EQ(ledger->TurnRemaining("t1"), 0.5);
    EXPECT_FALSE(ledger->Reserve(Image(film)));
    ActorScope next({.kind = "assistant", .detail = "anthropic", .group = "t2"});
    EXPECT_TRUE(ledger->Reserve(Image(film)));
}

TEST_F(LedgerTest, ATornLastLineIsSkippedAndCutBeforeTheNextAppend) {
    Budget([&](studio::Budget& b) { b.prices = {{"openai", "gpt-image-1", "image", 1}}; });
    Pay(Image(film));
    std::string whole = *ReadFile(File(film));
    // What a crash in the middle of the second append leaves.
    ASSERT_TRUE(WriteFileAtomic(File(film), whole + whole.substr(0, whole.size() / 2), 0644));

    auto fresh = std::make_shared<Ledger>(*cfg, *projects);  // as after a restart
    // Entries only skips the torn half; StandingOf below loads the sums and thereby cuts it from
    // the file.
    ASSERT_EQ(fresh->Entries(film)->size(), 1u);
    EXPECT_DOUBLE_EQ(fresh->StandingOf(film)->projectSpent, 1);
    auto h = fresh->Reserve(Image(film));
    ASSERT_TRUE(h);
    ASSERT_TRUE(fresh->Settle(**h, "j2", Result<>{}, false));
    auto e = fresh->Entries(film);
    ASSERT_EQ(e->size(), 2u);
    EXPECT_EQ((*e)[1].job, "j2");
    // The torn half is gone: the file is the first line and the new one, whole.
    std::string now = *ReadFile(File(film));
    // Had the half stayed, the new entry would have been glued to it and the joined line would not
    // decode.
    ASSERT_TRUE(now.starts_with(whole));
    std::string added = now.substr(whole.size());
    EXPECT_EQ(std::ranges::count(added, '\n'), 1);
    EXPECT_TRUE(added.ends_with("\n"));
    EXPECT_NE(added.find("\"job\":\"j2\""), std::string::npos) << added;
}

TEST_F(LedgerTest, KilledWhileWritingTheLedgerReadsBackWholeEntries) {
    Budget([&](studio::Budget& b) { b.prices = {{"openai", "gpt-image-1", "image", 1}}; });
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes with its own Ledger and does not leave the loop, so it cannot run on
        // into the rest of the test.
        auto l = std::make_shared<Ledger>(*cfg, *projects);
        for (int i = 0;; ++i) {
            auto h = l->Reserve(Image(film));
            if (h) (void)l->Settle(**h, std::to_string(i), Result<>{}, false);
        }
    }
    // Waits until a good number of entries is on disk, so the kill lands while the child is still
    // appending; value_or covers the time before the file exists.
    ASSERT_TRUE(testing::WaitFor([&] { return ReadFile(File(film)).value_or("").size() > 4000; }));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    auto fresh = std::make_shared<Ledger>(*cfg, *projects);
    auto e = fresh->Entries(film);
    ASSERT_TRUE(e);
    ASSERT_GT(e->size(), 10u);
    // The child numbers its jobs in writing order, so job i at index i shows that no entry was
    // lost, doubled or reordered. At a price of 1 the sum must equal the count.
    for (size_t i = 0; i < e->size(); ++i) EXPECT_EQ((*e)[i].job, std::to_string(i));
    EXPECT_DOUBLE_EQ(fresh->StandingOf(film)->projectSpent, static_cast<double>(e->size()));
}

}  // namespace
}  // namespace studio
