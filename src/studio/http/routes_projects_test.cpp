// The project and shot endpoints over real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/http/routes.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::http {
namespace {

namespace fs = std::filesystem;
using studio::testing::Get;
using studio::testing::SendJSON;

// Members are destroyed in reverse order: the server goes first, while the studio and file tree
// its handler refers to still exist, and the temporary home goes last.
class ProjectRoutes : public ::testing::Test {
protected:
    // By the time this body runs, home_ is already in place, and the studio is made before the
    // server whose handler needs it.
    ProjectRoutes() {
        studio_ = New();
        server_ = std::make_unique<studio::testing::TestServer>(
            [this](int port) { return BuildHandler(*studio_, tree_, port); });
    }
    std::string url(std::string_view p) const { return server_->url(p); }
    // A wrong status is recorded without ending the test, and a reply that is no JSON becomes a
    // default Value.
    json::Value post(std::string body, long want = 201) {
        auto r = SendJSON("POST", url("/api/projects"), std::move(body));
        EXPECT_EQ(r.status, want) << r.body;
        return json::Parse(r.body).value_or(json::Value());
    }
    fs::path root() const { return studio_->Cfg->Get().ProjectsRoot; }

    studio::testing::TempHome home_;
    // Built from an empty span, so it holds no files; the tests here call only API paths.
    FileTree tree_{std::span<const EmbeddedFile>{}};
    std::unique_ptr<Studio> studio_;
    std::unique_ptr<studio::testing::TestServer> server_;
};

TEST_F(ProjectRoutes, CreateListAndFetch) {
    auto empty = Get(url("/api/projects"));
    EXPECT_EQ(empty.status, 200);
    // With no projects the reply is an empty array, not null, and ends in a newline.
    EXPECT_EQ(empty.body, "[]\n");

    // The name is stored trimmed. For the id, accents are dropped, letters are lowered, the spaces
    // and dash between words become a single hyphen, and the final "!" leaves no hyphen behind.
    auto made = post(R"({"name":"  Été 2025 — Lancement! ","description":"d","kind":"espace","template":"tutoriel"})");
    EXPECT_EQ(made["id"].str(), "ete-2025-lancement");
    EXPECT_EQ(made["name"].str(), "Été 2025 — Lancement!");
    EXPECT_EQ(made["kind"].str(), "espace");
    EXPECT_EQ(made["montage"]["width"].integer(), 1920);
    EXPECT_FALSE(made.contains("media"));
    // A parent must be of kind espace, as the first project is; the Errors test has a plain
    // project refused in that role.
    post(R"({"name":"Film","parent":"ete-2025-lancement"})");

    auto list = json::Parse(Get(url("/api/projects")).body);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The project made last is listed first, although "film" sorts after "ete-2025-lancement", so
    // the list is not in alphabetical order of id.
    EXPECT_EQ((*list).items()[0]["id"].str(), "film");
    EXPECT_EQ((*list).items()[0]["parent"].str(), "ete-2025-lancement");

    auto one = Get(url("/api/projects/film"));
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(json::Parse(one.body)->operator[]("id").str(), "film");
    EXPECT_EQ(one.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(ProjectRoutes, Errors) {
    post(R"({"name":"Solo"})");
    std::ofstream(root() / "solo/projet.json.bak") << "";
    fs::create_directories(root() / "casse");
    // Valid JSON with a number where the name must be a string: the folder is found, but its
    // project cannot be read, which gives PROJECT_CORRUPT rather than PROJECT_NOT_FOUND.
    std::ofstream(root() / "casse/projet.json") << "{\"name\": 12}";
    struct Case {
        std::string method, path, body;
        long status;
        std::string code;
    };
    // The rows share one server and the projects set up above. "Solo" differs from the id "solo"
    // only in case, and %2e%2e decodes to "..", yet both must be plain 404s. The four million
    // brackets probe deep nesting, and 5 << 20 is a body of 5242880 spaces. The shot rows send an
    // object instead of a list, then a wrongly typed duration and a fractional seed. Rows for
    // absent projects carry a valid body, or decoding would fail before the lookup.
    const Case cases[] = {
        {"POST", "/api/projects", R"({"name":"x"})", 400, "NAME_INVALID"},
        {"POST", "/api/projects", R"({"name":"Ok","parent":"solo"})", 400, "PARENT_INVALID"},
        {"POST", "/api/projects", R"({"name":5})", 400, "BODY_INVALID"},
        {"POST", "/api/projects", "not json", 400, "BODY_INVALID"},
        {"POST", "/api/projects", "", 400, "BODY_INVALID"},
        {"POST", "/api/projects", "[1,2]", 400, "BODY_INVALID"},
        {"POST", "/api/projects", std::string(4000000, '['), 400, "BODY_INVALID"},  // must not take the server down
        {"POST", "/api/projects", std::string(5 << 20, ' '), 400, "BODY_INVALID"},
        {"GET", "/api/projects/absent", "", 404, "PROJECT_NOT_FOUND"},
        {"GET", "/api/projects/Solo", "", 404, "PROJECT_NOT_FOUND"},
        {"GET", "/api/projects/%2e%2e", "", 404, "PROJECT_NOT_FOUND"},
        {"GET", "/api/projects/casse", "", 400, "PROJECT_CORRUPT"},
        {"PUT", "/api/projects/absent", "{}", 404, "PROJECT_NOT_FOUND"},
        {"PUT", "/api/projects/solo", R"({"characters":{}})", 400, "BODY_INVALID"},
        {"PUT", "/api/projects/solo", R"({"physicsRule":"yes"})", 400, "BODY_INVALID"},
        {"PUT", "/api/projects/casse", "{}", 400, "PROJECT_CORRUPT"},
        {"PUT", "/api/projects/solo/shots", R"({"id":"s1"})", 400, "BODY_INVALID"},
        {"PUT", "/api/projects/solo/shots", R"([{"duration":"long"}])", 400, "BODY_INVALID"},
        {"PUT", "/api/projects/solo/shots", R"([{"seed":1.5}])", 400, "BODY_INVALID"},
        {"PUT", "/api/projects/absent/shots", "[]", 404, "PROJECT_NOT_FOUND"},
    };
    for (auto& c : cases) {
        auto r = SendJSON(c.method, url(c.path), c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
        auto v = json::Parse(r.body);
        // Every refusal must itself be JSON; without it the lookup below has nothing to read, so
        // the test ends here.
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].str(), c.code) << c.method << " " << c.path << " " << c.body;
    }
    auto corrupt = json::Parse(Get(url("/api/projects/casse")).body);
    // The message repeats the code in front of its text.
    EXPECT_TRUE((*corrupt)["error"]["message"].str().starts_with("PROJECT_CORRUPT: "));
}

TEST_F(ProjectRoutes, EditReplacesTheBibleFields) {
    post(R"({"name":"Film"})");
    auto put = [&](std::string body) {
        auto r = SendJSON("PUT", url("/api/projects/film"), std::move(body));
        EXPECT_EQ(r.status, 200) << r.body;
        return *json::Parse(r.body);
    };
    // The last line of the body holds keys that an edit does not accept; the expectations below
    // check that they changed nothing.
    auto v = put(R"({"name":" Nouveau ","description":"d","style":"s","negative":"n","physicsRule":true,)"
                 R"("characters":[{"id":"c1","name":"Ana","refs":["espace/a.png"]}],"sets":[{"id":"d1"}],)"
                 R"("kind":"espace","parent":"x","template":"serie","shots":[{"id":"s9"}]})");
    EXPECT_EQ(v["name"].str(), "Nouveau");
    EXPECT_EQ(v["style"].str(), "s");
    EXPECT_EQ(v["characters"].items()[0]["refs"].items()[0].str(), "espace/a.png");
    EXPECT_EQ(v["kind"].str(), "projet");  // not editable here
    EXPECT_EQ(v["template"].str(), "libre");
    EXPECT_EQ(v["shots"].size(), 0u);

    v = put(R"({"name":"   ","sets":null})");  // blank name kept; absent keys empty; null leaves lists
    EXPECT_EQ(v["name"].str(), "Nouveau");
    EXPECT_EQ(v["style"].str(), "");
    EXPECT_FALSE(v["physicsRule"].boolean(true));
    EXPECT_EQ(v["characters"].size(), 1u);
    EXPECT_EQ(v["sets"].size(), 1u);

    // An empty list clears the characters, while the missing sets key leaves that list at one
    // entry.
    v = put(R"({"characters":[]})");
    EXPECT_EQ(v["characters"].dump(), "[]");
    EXPECT_EQ(v["sets"].size(), 1u);
    // Read back through the store, to show that the change was saved and not merely echoed.
    EXPECT_EQ(studio_->Projects->Load("film")->Characters.size(), 0u);
}

TEST_F(ProjectRoutes, ShotListKeepsStoredTakes) {
    post(R"({"name":"Film"})");
    // Seeded through the store so that s1 and s2 already own takes when the list arrives.
    ASSERT_TRUE(studio_->Projects->Update("film", [](Project& p) -> Result<> {
        p.Shots = {{.ID = "s1", .Takes = {{.Path = "plans/real.mp4", .Engine = "wan5b"}}},
                   {.ID = "s2", .Takes = {{.Path = "plans/dropped.mp4"}}}};
        return {};
    }));
    // One shot for each path through the handler: s1 is stored, so its invented take must give way
    // to the real one; the empty id must be replaced by a new one; s7 is unknown and keeps the
    // take it brings. Leaving out s2 deletes it.
    auto r = SendJSON("PUT", url("/api/projects/film/shots"),
                      R"([{"id":"s1","name":"Un","takes":[{"path":"plans/invented.mp4"}]},)"
                      R"({"id":"","name":"Deux"},)"
                      R"({"id":"s7","name":"Trois","takes":[{"path":"plans/kept.mp4"}]}])");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    ASSERT_EQ(v.size(), 3u);
    // One take, not two: the stored takes replace those of the body instead of being merged with
    // them.
    EXPECT_EQ(v.items()[0]["takes"].size(), 1u);
    EXPECT_EQ(v.items()[0]["takes"].items()[0]["path"].str(), "plans/real.mp4");
    EXPECT_EQ(v.items()[0]["name"].str(), "Un");
    EXPECT_TRUE(v.items()[1]["id"].str().starts_with("s"));
    // More than the bare "s" prefix, so something was generated after it.
    EXPECT_GT(v.items()[1]["id"].str().size(), 1u);
    EXPECT_EQ(v.items()[1]["takes"].dump(), "[]");
    EXPECT_EQ(v.items()[2]["takes"].items()[0]["path"].str(), "plans/kept.mp4");
    auto stored = *studio_->Projects->Load("film");
    ASSERT_EQ(stored.Shots.size(), 3u);  // s2 is gone
    // The id in the reply must be the stored one, or the client could not address its new shot.
    EXPECT_EQ(stored.Shots[1].ID, v.items()[1]["id"].str());

    // An empty list is a valid body and removes every shot.
    auto cleared = SendJSON("PUT", url("/api/projects/film/shots"), "[]");
    EXPECT_EQ(cleared.body, "[]\n");
}

}  // namespace
}  // namespace studio::http
