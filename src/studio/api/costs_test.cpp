// The costs endpoint over real HTTP: a project's page and totals, an espace summing its projects,
// the CSV export.
#include <gtest/gtest.h>

#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/change_actor.h"
#include "studio/core/json.h"
#include "studio/ledger/ledger.h"
#include "studio/projects/project_store.h"

namespace studio::api {
namespace {

// Sets up one espace with two projects and known prices, then writes paid calls straight into the
// ledger, so that the totals can be worked out by hand and no engine is called.
class CostRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        // The espace comes first because the two projects name it as their parent, by its id
        // "marque".
        for (CreateParams p :
             {CreateParams{.name = "Marque", .kind = "espace"}, CreateParams{.name = "Film", .parent = "marque"},
              CreateParams{.name = "Teaser", .parent = "marque"}})
            ASSERT_TRUE(studio_->projects->Create(p));
        Settings st = studio_->cfg->Get();
        // With the calls below, an image costs 0.5 and 30 seconds of music cost 30 x 0.01 = 0.3.
        st.budget.prices = {{"openai", "gpt-image-1", "image", 0.5}, {"elevenlabs", "music", "second", 0.01}};
        st.budget.espaceMonthly = 10;
        ASSERT_TRUE(studio_->cfg->Set(st));
    }
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    // Records one call as made by who, which is split at its first colon: "assistant:anthropic"
    // gives the kind "assistant" and the detail "anthropic", while "mcp" is all kind. An outcome
    // that holds an error settles the call as failed.
    void Pay(const std::string& project, Ledger::Call c, const std::string& who, Result<> outcome = {}) {
        c.project = project;
        auto colon = who.find(':');
        // Must still be alive when the call is reserved and settled, so it is a named local.
        ActorScope by(
            {.kind = who.substr(0, colon), .detail = colon == std::string::npos ? "" : who.substr(colon + 1)});
        auto h = studio_->ledger->Reserve(c);
        ASSERT_TRUE(h) << h.error().text;
        ASSERT_TRUE(studio_->ledger->Settle(**h, "job-" + project, outcome, false));
    }
    const Ledger::Call image{.engine = "openai", .model = "gpt-image-1", .units = {{"image", 1}}};
    const Ledger::Call music{.engine = "elevenlabs", .model = "music", .units = {{"second", 30}}};
};

// Three calls are listed but two are billed: 0.5 + 0.3 = 0.8. The failed image adds nothing, so
// openai stays at 0.5.
TEST_F(CostRoutes, AProjectsPageAndTotals) {
    Pay("film", image, "interface");
    Pay("film", music, "assistant:anthropic");
    Pay("film", image, "mcp", Fail("HTTP_400: bad prompt"));  // listed, not billed
    auto r = Get("/api/projects/film/costs?limit=2");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = Body(r);
    EXPECT_EQ(v["kind"].Str(), "projet");
    EXPECT_EQ(v["total"].Integer(), 3);
    ASSERT_EQ(v["entries"].Size(), 2u);
    EXPECT_EQ(v["entries"].Items()[0]["who"].Str(), "mcp");  // newest first
    EXPECT_FALSE(v["entries"].Items()[0]["billed"].Boolean());
    EXPECT_DOUBLE_EQ(v["totals"]["billed"].Number(), 0.8);
    EXPECT_DOUBLE_EQ(v["totals"]["byEngine"]["openai"].Number(), 0.5);
    EXPECT_DOUBLE_EQ(v["totals"]["byWho"]["assistant:anthropic"].Number(), 0.3);
    EXPECT_EQ(v["totals"]["byMonth"].Size(), 1u);
    EXPECT_DOUBLE_EQ(v["standing"]["espaceCap"].Number(), 10);
    // The cap of the espace applies to its project: 10 - 0.8 = 9.2.
    EXPECT_DOUBLE_EQ(v["remaining"].Number(), 9.2);
    // Skipping two of the three entries leaves the oldest, the first one paid.
    auto next = Body(Get("/api/projects/film/costs?offset=2&limit=2"));
    ASSERT_EQ(next["entries"].Size(), 1u);
    EXPECT_EQ(next["entries"].Items()[0]["who"].Str(), "interface");

    EXPECT_EQ(Get("/api/projects/nothing/costs").status, 404);
}

TEST_F(CostRoutes, AnEspaceSumsItsProjectsAndExportsThemAsCSV) {
    Pay("film", image, "interface");
    Pay("teaser", music, "mcp");
    auto v = Body(Get("/api/projects/marque/costs"));
    EXPECT_EQ(v["kind"].Str(), "espace");
    EXPECT_EQ(v["total"].Integer(), 2);
    EXPECT_DOUBLE_EQ(v["totals"]["billed"].Number(), 0.8);
    EXPECT_DOUBLE_EQ(v["standing"]["espaceSpent"].Number(), 0.8);

    auto csv = Get("/api/projects/marque/costs?format=csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_NE(csv.Header("Content-Type").find("text/csv"), std::string::npos);
    std::vector<std::string> lines;
    // Cuts the body at each CRLF. Text after the last one would not be counted, so the three lines
    // expected below must all be ended.
    for (size_t at = 0, nl; (nl = csv.body.find("\r\n", at)) != std::string::npos; at = nl + 2)
        lines.push_back(csv.body.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << csv.body;
    EXPECT_EQ(lines[0], "at,project,espace,engine,model,units,cost,currency,who,job,outcome,billed");
    // The teaser was paid last and so comes first. The match starts after the time, which changes
    // from run to run, and the cost has six decimals.
    EXPECT_NE(lines[1].find(",teaser,marque,elevenlabs,music,second=30,0.300000,USD,mcp,job-teaser,done,yes"),
              std::string::npos)
        << lines[1];
}

}  // namespace
}  // namespace studio::api
