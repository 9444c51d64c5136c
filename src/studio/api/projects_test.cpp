// The project and shot endpoints over real HTTP.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <tuple>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;

// Requests go through the base's Get, Post and Json, while studio_ and root() let a test prepare
// or inspect the store and the files behind the replies.
class ProjectRoutes : public studio::testing::RoutesTest {
  protected:
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    // Creates a project and returns the decoded reply. The status is checked with EXPECT because
    // gtest's ASSERT macros need a function that returns void; a reply that is not JSON becomes a
    // default Value.
    json::Value post(std::string body, long want = 201) {
        auto r = Post("/api/projects", std::move(body));
        EXPECT_EQ(r.status, want) << r.body;
        return json::Parse(r.body).value_or(json::Value());
    }
    fs::path root() const { return studio_->cfg->Get().projectsRoot; }
};

TEST_F(ProjectRoutes, CreateListAndFetch) {
    auto empty = Get("/api/projects");
    EXPECT_EQ(empty.status, 200);
    // Compared byte for byte: no projects gives an empty array, not null, and the newline belongs
    // to the reply.
    EXPECT_EQ(empty.body, "[]\n");

    // The name is trimmed but otherwise kept, while the id is derived from it: accents are
    // dropped, letters lowered, and the spaces and dash between "2025" and "Lancement" become one
    // hyphen. The final "!" leaves no trace, which gives "ete-2025-lancement".
    auto made = post(R"({"name":"  Été 2025 — Lancement! ","description":"d","kind":"espace","template":"tutoriel"})");
    EXPECT_EQ(made["id"].Str(), "ete-2025-lancement");
    EXPECT_EQ(made["name"].Str(), "Été 2025 — Lancement!");
    EXPECT_EQ(made["kind"].Str(), "espace");
    // The body says nothing about the montage, so this width is a default filled in at creation.
    EXPECT_EQ(made["montage"]["width"].Integer(), 1920);
    EXPECT_FALSE(made.Contains("media"));
    // The parent is named by its id and is of kind "espace". The Errors test has the opposite
    // case, a parent created without a kind, which is refused.
    post(R"({"name":"Film","parent":"ete-2025-lancement"})");

    auto list = json::Parse(Get("/api/projects").body);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Size(), 2u);
    // "film" was created second and is listed first.
    EXPECT_EQ((*list).Items()[0]["id"].Str(), "film");
    EXPECT_EQ((*list).Items()[0]["parent"].Str(), "ete-2025-lancement");

    auto one = Get("/api/projects/film");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(json::Parse(one.body)->operator[]("id").Str(), "film");
    EXPECT_EQ(one.Header("Content-Type"), "application/json; charset=utf-8");
}

// Each row is a request that must fail with a given status and code. The rows share one good
// project, "solo", and one broken one, "casse".
TEST_F(ProjectRoutes, Errors) {
    // No kind is given, so "solo" cannot serve as a parent, which the PARENT_INVALID row depends
    // on.
    post(R"({"name":"Solo"})");
    std::ofstream(root() / "solo/projet.json.bak") << "";
    fs::create_directories(root() / "casse");
    // Valid JSON with the wrong type for the name, so the project is found but cannot be decoded:
    // 400, not 404. The unnamed stream closes at the end of the statement, so the text is on disk
    // before the first request.
    std::ofstream(root() / "casse/projet.json") << "{\"name\": 12}";
    struct Case {
        std::string method, path, body;
        long status;
        std::string code;
    };
    // "Solo" differs from the stored id only in case, and %2e%2e is ".." percent-encoded; both are
    // answered as unknown projects. Types are not converted: "yes" is no boolean and 1.5 is no
    // whole seed. In the list with durations 5 and -3 the first shot is valid, so the check has to
    // go past it to the second.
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
        {"PUT", "/api/projects/solo/shots", R"([{"duration":5},{"duration":-3}])", 400, "NUMBER_OUT_OF_RANGE"},
        {"PUT", "/api/projects/solo/shots", R"([{"steps":100000}])", 400, "NUMBER_OUT_OF_RANGE"},
        // Addresses under /api that name no route answer in JSON, never with the interface's page.
        {"GET", "/api/nope", "", 404, "ROUTE_NOT_FOUND"},
        {"GET", "/api/projects/solo/nope/deeper", "", 404, "ROUTE_NOT_FOUND"},
        {"GET", "/api", "", 404, "ROUTE_NOT_FOUND"},
    };
    for (auto& c : cases) {
        auto r = Json(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
        auto v = json::Parse(r.body);
        // ASSERT stops the test here, since the lookup below needs a decoded value; the
        // expectations around it only record a failure and let the next rows run.
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].Str(), c.code) << c.method << " " << c.path << " " << c.body;
    }
    // The message starts with the code, then a colon and a space, so the client can still read the
    // code from the text when detail follows.
    auto corrupt = json::Parse(Get("/api/projects/casse").body);
    EXPECT_TRUE((*corrupt)["error"]["message"].Str().starts_with("PROJECT_CORRUPT: "));
}

// Three edits in a row on one project, each building on what the one before left stored.
TEST_F(ProjectRoutes, EditReplacesTheBibleFields) {
    post(R"({"name":"Film"})");
    auto put = [&](std::string body) {
        auto r = Json("PUT", "/api/projects/film", std::move(body));
        EXPECT_EQ(r.status, 200) << r.body;
        return *json::Parse(r.body);
    };
    // Mixes the editable keys with "kind", "parent", "template" and "shots". The edit must succeed
    // and pass over those four without an error.
    auto v = put(R"({"name":" Nouveau ","description":"d","style":"s","negative":"n","physicsRule":true,)"
                 R"("characters":[{"id":"c1","name":"Ana","refs":["espace/a.png"]}],"sets":[{"id":"d1"}],)"
                 R"("kind":"espace","parent":"x","template":"serie","shots":[{"id":"s9"}]})");
    EXPECT_EQ(v["name"].Str(), "Nouveau");
    EXPECT_EQ(v["style"].Str(), "s");
    EXPECT_EQ(v["characters"].Items()[0]["refs"].Items()[0].Str(), "espace/a.png");
    EXPECT_EQ(v["kind"].Str(), "projet");  // not editable here
    EXPECT_EQ(v["template"].Str(), "libre");
    // The "s9" sent above is not added: shots are replaced through their own address.
    EXPECT_EQ(v["shots"].Size(), 0u);

    v = put(R"({"name":"   ","sets":null})");  // blank name kept; absent keys empty; null leaves lists
    EXPECT_EQ(v["name"].Str(), "Nouveau");
    EXPECT_EQ(v["style"].Str(), "");
    EXPECT_FALSE(v["physicsRule"].Boolean(true));
    EXPECT_EQ(v["characters"].Size(), 1u);
    EXPECT_EQ(v["sets"].Size(), 1u);

    // An empty list counts as carried and clears the characters, while "sets" is absent and keeps
    // its one entry. The other absent fields are emptied again.
    v = put(R"({"characters":[]})");
    EXPECT_EQ(v["characters"].Dump(), "[]");
    EXPECT_EQ(v["sets"].Size(), 1u);
    // Loads from the store, so the cleared list is checked as saved and not only as replied.
    EXPECT_EQ(studio_->projects->Load("film")->characters.size(), 0u);
}

// Each bound at its edge is accepted; one past it is refused with its code, and neither document
// of the project is written.
TEST_F(ProjectRoutes, LimitsAtTheirEdge) {
    post(R"({"name":"Film"})");
    // Builds a JSON array of n equal items: many(3, "{}") gives [{},{},{}].
    auto many = [](size_t n, std::string_view item) {
        std::string out = "[";
        for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(item);
        return out + "]";
    };
    // A JSON string with n bytes between its quotes, so text(80) is 82 bytes long in the body but
    // 80 once decoded.
    auto text = [](size_t n) { return "\"" + std::string(n, 'x') + "\""; };
    // Numbers the keys because equal keys in an object would not count as separate sources:
    // langs(2) has "l0" and "l1", both naming the same file.
    auto langs = [](size_t n) {
        std::string out = "{";
        for (size_t i = 0; i < n; ++i) out += fmt::format("{}\"l{}\":\"plans/a.mp4\"", i ? "," : "", i);
        return out + "}";
    };
    // The rows on tags name this file. An ofstream creates no folders, so the line relies on
    // project creation having made film/plans.
    std::ofstream(root() / "film/plans/a.mp4") << "v";
    struct Case {
        std::string what, method, path, body;
        long status;
        // Left empty in the accepted rows, where the loop moves on before looking at it.
        std::string code;
    };
    // The rows run in order on the same project, and each accepted one changes it, so moving or
    // adding a row can alter what the checks after the loop find. Most bounds come as a pair, such
    // as 5000 shots accepted and 5001 refused. Names are measured after trimming: " y " counts as
    // 1 byte and is refused, as are 81 bytes, while 80 pass.
    const Case cases[] = {
        {"5000 shots", "PUT", "/api/projects/film/shots", many(5000, "{}"), 200, ""},
        {"5001 shots", "PUT", "/api/projects/film/shots", many(5001, "{}"), 400, "LIMIT_EXCEEDED"},
        {"500000 shots", "PUT", "/api/projects/film/shots", many(500000, "{}"), 400, "LIMIT_EXCEEDED"},
        {"1000 takes", "PUT", "/api/projects/film/shots", "[{\"id\":\"n1\",\"takes\":" + many(1000, "{}") + "}]", 200,
         ""},
        {"1001 takes", "PUT", "/api/projects/film/shots", "[{\"id\":\"n2\",\"takes\":" + many(1001, "{}") + "}]", 400,
         "LIMIT_EXCEEDED"},
        {"prompt at the bound", "PUT", "/api/projects/film/shots", "[{\"prompt\":" + text(32768) + "}]", 200, ""},
        {"prompt past it", "PUT", "/api/projects/film/shots", "[{\"prompt\":" + text(32769) + "}]", 400,
         "LIMIT_EXCEEDED"},
        {"shot name past its bound", "PUT", "/api/projects/film/shots", "[{\"name\":" + text(1025) + "}]", 400,
         "LIMIT_EXCEEDED"},
        {"5000 characters", "PUT", "/api/projects/film", "{\"characters\":" + many(5000, "{}") + "}", 200, ""},
        {"5001 sets", "PUT", "/api/projects/film", "{\"sets\":" + many(5001, "{}") + "}", 400, "LIMIT_EXCEEDED"},
        {"100 refs", "PUT", "/api/projects/film", "{\"characters\":[{\"refs\":" + many(100, "\"a.png\"") + "}]}", 200,
         ""},
        {"101 refs", "PUT", "/api/projects/film", "{\"characters\":[{\"refs\":" + many(101, "\"a.png\"") + "}]}", 400,
         "LIMIT_EXCEEDED"},
        {"description at the bound", "PUT", "/api/projects/film", "{\"description\":" + text(32768) + "}", 200, ""},
        {"description past it", "PUT", "/api/projects/film", "{\"description\":" + text(32769) + "}", 400,
         "LIMIT_EXCEEDED"},
        {"style past its bound", "PUT", "/api/projects/film", "{\"style\":" + text(32769) + "}", 400, "LIMIT_EXCEEDED"},
        {"name of 80 bytes", "PUT", "/api/projects/film", "{\"name\":" + text(80) + "}", 200, ""},
        {"name of 81 bytes", "PUT", "/api/projects/film", "{\"name\":" + text(81) + "}", 400, "NAME_INVALID"},
        {"name of 1 byte", "PUT", "/api/projects/film", R"({"name":" y "})", 400, "NAME_INVALID"},
        {"name with a NUL", "PUT", "/api/projects/film", R"({"name":"ab\u0000cd"})", 400, "NAME_INVALID"},
        {"new project, NUL", "POST", "/api/projects", R"({"name":"ab\u0000cd"})", 400, "NAME_INVALID"},
        {"new project, long description", "POST", "/api/projects",
         "{\"name\":\"Deux\",\"description\":" + text(32769) + "}", 400, "LIMIT_EXCEEDED"},
        {"5000 audio clips", "PUT", "/api/projects/film/montage", "{\"audio\":" + many(5000, "{}") + "}", 200, ""},
        {"5001 audio clips", "PUT", "/api/projects/film/montage", "{\"audio\":" + many(5001, "{}") + "}", 400,
         "LIMIT_EXCEEDED"},
        {"5001 timeline clips", "PUT", "/api/projects/film/montage", "{\"clips\":" + many(5001, "{}") + "}", 400,
         "LIMIT_EXCEEDED"},
        {"50 languages", "PUT", "/api/projects/film/montage", "{\"languages\":" + many(50, "\"fr\"") + "}", 200, ""},
        {"51 languages", "PUT", "/api/projects/film/montage", "{\"languages\":" + many(51, "\"fr\"") + "}", 400,
         "LIMIT_EXCEEDED"},
        {"50 sources of a clip", "PUT", "/api/projects/film/montage", "{\"clips\":[{\"alt\":" + langs(50) + "}]}", 200,
         ""},
        {"51 sources of a clip", "PUT", "/api/projects/film/montage", "{\"clips\":[{\"alt\":" + langs(51) + "}]}", 400,
         "LIMIT_EXCEEDED"},
        {"100 tags", "PATCH", "/api/projects/film/media",
         "{\"path\":\"plans/a.mp4\",\"tags\":" + many(100, "\"t\"") + "}", 200, ""},
        {"101 tags", "PATCH", "/api/projects/film/media",
         "{\"path\":\"plans/a.mp4\",\"tags\":" + many(101, "\"t\"") + "}", 400, "LIMIT_EXCEEDED"},
    };
    // A fingerprint of both documents. The size is a second sign of change for projet.json, should
    // two writes fall within one tick of the file clock. These calls throw when a file is missing,
    // so both documents must exist before the first row.
    auto documents = [&] {
        return std::tuple{fs::file_size(root() / "film/projet.json"), fs::last_write_time(root() / "film/projet.json"),
                          fs::last_write_time(root() / "film/.studio/media.json")};
    };
    for (auto& c : cases) {
        // Taken anew for each row, because the accepted rows before it do write.
        auto before = documents();
        auto r = Json(c.method, c.path, c.body);
        // Cut to 200 bytes, since an accepted list of 5000 items is echoed whole in the reply.
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.substr(0, 200);
        if (c.status == 200) continue;
        auto v = json::Parse(r.body);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ((*v)["error"]["code"].Str(), c.code) << c.what;
        // Equal times and size mean the refusal came before any write, not that a write was undone
        // afterwards.
        EXPECT_EQ(documents(), before) << c.what << ": a refused change was written";
    }
    // The last accepted shot list is the row "prompt at the bound", which holds a single shot; the
    // refused lists after it must leave that one in place.
    EXPECT_EQ(studio_->projects->Load("film")->shots.size(), 1u);
    // "Deux" was refused for its description of 32769 bytes, and no folder may remain under the id
    // it would have had.
    EXPECT_FALSE(fs::exists(root() / "deux"));
    // The message names the list and its bound, so the client can say what was too long.
    auto refused = json::Parse(Json("PUT", "/api/projects/film/shots", many(5001, "{}")).body);
    EXPECT_EQ((*refused)["error"]["message"].Str(), "LIMIT_EXCEEDED:shots (at most 5000)");
}

// A document stored before the bounds existed stays editable; only growth past them is refused.
TEST_F(ProjectRoutes, AnOversizedDocumentCanStillBeEdited) {
    post(R"({"name":"Film"})");
    // Written as an older version would have: 6000 shots.
    auto doc = *json::Parse(*ReadFile(root() / "film/projet.json"));
    // Goes past the 5000 allowed by 1000. Each shot holds only an id, which also shows that the
    // other fields may be absent from a stored document.
    json::Value shots = json::Value::MakeArray();
    for (int i = 0; i < 6000; ++i) shots.Push(json::Value::MakeObject({{"id", "s" + std::to_string(i)}}));
    doc.Set("shots", shots);
    // Replaces the file behind the store's back. The edit must start from what is now on disk, not
    // from the version known since creation, or the 6000 shots would be lost.
    ASSERT_TRUE(WriteFileAtomic(root() / "film/projet.json", doc.Dump(2), 0644));
    // Carries no shots, so their number stays at 6000 and the edit is accepted although the total
    // is over the bound.
    auto edit = Json("PUT", "/api/projects/film", R"({"description":"encore"})");
    EXPECT_EQ(edit.status, 200) << edit.body.substr(0, 200);
    EXPECT_EQ(studio_->projects->Load("film")->shots.size(), 6000u);
}

// Covers what happens to a shot's takes and id when the list is replaced: a stored id, an empty
// id, an unknown id and a stored shot left out.
TEST_F(ProjectRoutes, ShotListKeepsStoredTakes) {
    post(R"({"name":"Film"})");
    // Goes straight to the store to plant two shots with known takes, so the request below meets
    // stored ids.
    ASSERT_TRUE(studio_->projects->Update("film", [](Project& p) -> Result<> {
        p.shots = {{.id = "s1", .takes = {{.path = "plans/real.mp4", .engine = "wan5b"}}},
                   {.id = "s2", .takes = {{.path = "plans/dropped.mp4"}}}};
        return {};
    }));
    // s1 is stored and comes with a made-up take, the second has an empty id, s7 is unknown to the
    // store, and s2 is missing.
    auto r = Json("PUT", "/api/projects/film/shots",
                  R"([{"id":"s1","name":"Un","takes":[{"path":"plans/invented.mp4"}]},)"
                  R"({"id":"","name":"Deux"},)"
                  R"({"id":"s7","name":"Trois","takes":[{"path":"plans/kept.mp4"}]}])");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    ASSERT_EQ(v.Size(), 3u);
    EXPECT_EQ(v.Items()[0]["takes"].Size(), 1u);
    // The stored take wins over "plans/invented.mp4", while the name below is taken from the body:
    // only the takes of a stored shot are held back.
    EXPECT_EQ(v.Items()[0]["takes"].Items()[0]["path"].Str(), "plans/real.mp4");
    EXPECT_EQ(v.Items()[0]["name"].Str(), "Un");
    // The id is generated, so the test checks only its prefix "s" and that something follows it.
    EXPECT_TRUE(v.Items()[1]["id"].Str().starts_with("s"));
    EXPECT_GT(v.Items()[1]["id"].Str().size(), 1u);
    EXPECT_EQ(v.Items()[1]["takes"].Dump(), "[]");
    // Nothing is stored under s7 to put in its place, so the take sent with it stays.
    EXPECT_EQ(v.Items()[2]["takes"].Items()[0]["path"].Str(), "plans/kept.mp4");
    auto stored = *studio_->projects->Load("film");
    ASSERT_EQ(stored.shots.size(), 3u);  // s2 is gone
    // The generated id in the reply must be the saved one, or the client could not address the
    // shot afterwards.
    EXPECT_EQ(stored.shots[1].id, v.Items()[1]["id"].Str());

    // An empty list is a valid body and removes all the shots; the reply is an empty array with
    // its newline.
    auto cleared = Json("PUT", "/api/projects/film/shots", "[]");
    EXPECT_EQ(cleared.body, "[]\n");
}

}  // namespace
}  // namespace studio::api
