// The knowledge search endpoint over real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;

class KnowledgeRoute : public studio::testing::RoutesTest {
protected:
    void SetUp() override {
        RoutesTest::SetUp();
        EXPECT_TRUE(studio_->projects->Create({.name = "Marque", .kind = "espace"}));
        EXPECT_TRUE(studio_->projects->Create({.name = "Film", .parent = "marque"}));
    }
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    void write(const std::string& rel, const std::string& text) const {
        fs::path p = fs::path(studio_->cfg->Get().projectsRoot) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(KnowledgeRoute, PassagesAsJSON) {
    write("film/connaissances/guide.md", "Le <zeppelin> & la gondole.\n\nUn second paragraphe.");
    write("marque/connaissances/charte.md", "La charte parle du zeppelin.");
    auto r = Get("/api/projects/film/knowledge?q=Z%C3%A9ppelin");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type").substr(0, 16), "application/json");
    auto v = *json::Parse(r.body);
    ASSERT_EQ(v.Size(), 2u) << r.body;
    EXPECT_EQ(v.Items()[0]["path"].Str(), "connaissances/guide.md");
    EXPECT_EQ(v.Items()[0]["text"].Str(), "Le <zeppelin> & la gondole.\n\nUn second paragraphe.");
    EXPECT_EQ(v.Items()[1]["path"].Str(), "espace/connaissances/charte.md");
    for (const auto& p : v.Items()) {
        ASSERT_TRUE(p["score"].IsNumber());
        double s = p["score"].Number();
        EXPECT_GT(s, 0);
        EXPECT_DOUBLE_EQ(s, std::round(s * 100) / 100) << "two decimals";
    }
}

TEST_F(KnowledgeRoute, AtMostTenAndEmptyArrays) {
    for (int i = 0; i < 15; ++i) write("film/connaissances/doc" + std::to_string(i) + ".txt", "zeppelin");
    EXPECT_EQ(json::Parse(Get("/api/projects/film/knowledge?q=zeppelin").body)->Size(), 10u);
    for (std::string q : {"?q=absent", "", "?q=", "?q=les+de+la", "?x=zeppelin"}) {
        auto r = Get("/api/projects/film/knowledge" + q);
        EXPECT_EQ(r.status, 200) << q;
        EXPECT_EQ(r.body, "[]\n") << q;
    }
}

TEST_F(KnowledgeRoute, UnknownProject) {
    for (std::string id : {"absent", "%2e%2e", "film%2Fconnaissances", "Film"}) {
        auto r = Get("/api/projects/" + id + "/knowledge?q=zeppelin");
        EXPECT_EQ(r.status, 404) << id;
        auto v = json::Parse(r.body);
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].Str(), "PROJECT_NOT_FOUND") << id << " " << r.body;
    }
}

}  // namespace
}  // namespace studio::api
