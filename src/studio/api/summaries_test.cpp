// The summary and projects-page endpoints over real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;

class SummaryRoutes : public studio::testing::RoutesTest {
protected:
    void SetUp() override {
        RoutesTest::SetUp();
        for (CreateParams p : {CreateParams{.name = "Marque", .kind = "espace"},
                               CreateParams{.name = "Page", .parent = "marque"},
                               CreateParams{.name = "Libre", .description = "Été"}})
            EXPECT_TRUE(studio_->projects->Create(p));
    }
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    fs::path root() const { return studio_->cfg->Get().projectsRoot; }
};

TEST_F(SummaryRoutes, Summary) {
    fs::create_directories(root() / "page/exports/en");
    std::ofstream(root() / "page/exports/en/film.mp4") << "mp4";
    auto r = Get("/api/projects/page/summary");  // a project named "page" has a summary
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["poster"].Str(), "exports/en/film.mp4");
    EXPECT_EQ(v["languages"].Dump(), R"(["en"])");
    EXPECT_EQ(v["exports"].Items()[0]["lang"].Str(), "en");
    EXPECT_TRUE(v.Contains("lastRender"));
    EXPECT_FALSE(v.Contains("children"));

    auto espace = *json::Parse(Get("/api/projects/marque/summary").body);
    EXPECT_EQ(espace["children"].Dump(),
              R"([{"id":"page","name":"Page","template":"libre","poster":"exports/en/film.mp4","exports":1,"shots":0,"languages":["en"]}])");
    auto missing = Get("/api/projects/nope/summary");
    EXPECT_EQ(missing.status, 404);
    std::ofstream(root() / "libre/projet.json") << "{";
    EXPECT_EQ(Get("/api/projects/libre/summary").status, 400);
}

TEST_F(SummaryRoutes, PageTakesPrecedenceOverTheProjectRoute) {
    auto r = Get("/api/projects/page");
    ASSERT_EQ(r.status, 200);
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["total"].Integer(), 3);
    EXPECT_EQ(v["limit"].Integer(), 24);
    EXPECT_EQ(v["items"].Size(), 3u);
    EXPECT_FALSE(v["items"].Items()[0].Contains("media"));
    EXPECT_EQ(v["children"].Dump(), R"({"libre":0,"marque":1,"page":0})");

    struct Case {
        std::string query, ids;
        int64_t total, offset, limit;
    };
    const Case cases[] = {
        {"?top=1", "libre marque", 2, 0, 24},
        {"?top=true", "libre page marque", 3, 0, 24},
        {"?kind=espace", "marque", 1, 0, 24},
        {"?parent=marque", "page", 1, 0, 24},
        {"?q=%C3%89T%C3%89", "libre", 1, 0, 24},
        {"?limit=0", "libre page marque", 3, 0, 24},
        {"?limit=101&offset=-3", "libre page marque", 3, 0, 24},
        {"?limit=1&offset=1", "page", 3, 1, 1},
        {"?limit=x&offset=y", "libre page marque", 3, 0, 24},
        {"?offset=99", "", 3, 99, 24},
    };
    for (auto& c : cases) {
        auto page = *json::Parse(Get("/api/projects/page" + c.query).body);
        std::string ids;
        for (auto& p : page["items"].Items()) ids += (ids.empty() ? "" : " ") + p["id"].Str();
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(page["total"].Integer(), c.total) << c.query;
        EXPECT_EQ(page["offset"].Integer(), c.offset) << c.query;
        EXPECT_EQ(page["limit"].Integer(), c.limit) << c.query;
    }
}

}  // namespace
}  // namespace studio::api
