// The history endpoints over real HTTP: who made a change, undo, redo, restore and their refusals.
#include <gtest/gtest.h>

#include "studio/api/routes_testing.h"

namespace studio::api {
namespace {

using studio::testing::Body;

class HistoryRoutes : public studio::testing::RoutesTest {
  protected:
    // The project named Film is addressed as film from here on: the paths in the tests rely on the
    // id made from its name.
    void SetUp() override {
        RoutesTest::SetUp();
        auto made = Post("/api/projects", R"({"name":"Film"})");
        ASSERT_EQ(made.status, 201) << made.body;
    }
    // Checks the status with EXPECT and returns the body even on a refusal, so callers can read
    // the error code from it.
    json::Value call(std::string_view method, std::string_view path, std::string body, long want) {
        auto r = Json(method, path, std::move(body));
        EXPECT_EQ(r.status, want) << method << " " << path << ": " << r.body;
        return Body(r);
    }
    json::Value history() {
        auto r = Get("/api/projects/film/history");
        EXPECT_EQ(r.status, 200) << r.body;
        return Body(r);
    }
    static std::vector<std::string> names(const json::Value& shots) {
        std::vector<std::string> out;
        for (auto& s : shots.Items()) out.push_back(s["name"].Str());
        return out;
    }
};

TEST_F(HistoryRoutes, UndoAndRedoADeletedShot) {
    auto shots = call("PUT", "/api/projects/film/shots", R"([{"name":"Ouverture"},{"name":"Fin"}])", 200);
    // The server's own JSON for the shot is sent back with its id, so the second PUT counts as
    // deleting Ouverture and not as replacing both shots.
    std::string fin = shots.Items()[1].Dump();
    call("PUT", "/api/projects/film/shots", "[" + fin + "]", 200);

    auto h = history();
    // Two PUTs, two entries: creating the project in SetUp adds none.
    ASSERT_EQ(h["total"].Integer(), 2);
    EXPECT_EQ(h["items"].Items()[0]["actor"].Str(), "interface");
    EXPECT_EQ(h["items"].Items()[0]["label"].Str(), "Plan « Ouverture » supprimé");
    EXPECT_EQ(h["undo"]["label"].Str(), "Plan « Ouverture » supprimé");
    EXPECT_TRUE(h["redo"].IsNull());
    const std::string deleted = h["undo"]["id"].Str();

    auto back = call("POST", "/api/projects/film/history/undo", R"({"entry":")" + deleted + R"("})", 200);
    EXPECT_EQ(names(back["shots"]), (std::vector<std::string>{"Ouverture", "Fin"}));
    EXPECT_FALSE(back.Contains("media"));
    h = history();
    EXPECT_EQ(h["redo"]["id"].Str(), deleted);
    // An undone entry stays in the list, marked undone, and is what redo now offers.
    EXPECT_TRUE(h["items"].Items()[0]["undone"].Boolean());

    // A second tab that still offers the same undo is told the history moved on.
    auto stale = call("POST", "/api/projects/film/history/undo", R"({"entry":")" + deleted + R"("})", 409);
    EXPECT_EQ(stale["error"]["code"].Str(), "HISTORY_CONFLICT");

    auto again = call("POST", "/api/projects/film/history/redo", "", 200);
    EXPECT_EQ(names(again["shots"]), (std::vector<std::string>{"Fin"}));
    // One step was undone and one redone, so the second redo finds nothing.
    EXPECT_EQ(call("POST", "/api/projects/film/history/redo", "", 400)["error"]["code"].Str(), "NOTHING_TO_REDO");

    // Restore to the first point: a new entry, itself undone like any change.
    const std::string first = history()["items"].Items()[1]["id"].Str();
    // The entry is the older of the two, the PUT that added both shots, so restoring to it brings
    // Ouverture back.
    auto restored = call("POST", "/api/projects/film/history/restore", R"({"entry":")" + first + R"("})", 200);
    EXPECT_EQ(names(restored["shots"]), (std::vector<std::string>{"Ouverture", "Fin"}));
    EXPECT_EQ(history()["items"].Items()[0]["label"].Str(), "Retour à « 2 plans ajoutés »");
    EXPECT_EQ(call("POST", "/api/projects/film/history/restore", R"({"entry":"h99"})", 404)["error"]["code"].Str(),
              "HISTORY_ENTRY_NOT_FOUND");
    call("POST", "/api/projects/film/history/restore", "[", 400);
    call("POST", "/api/projects/nope/history/undo", "", 404);
}

TEST_F(HistoryRoutes, TheActorIsWhoeverCalled) {
    // The route decides the actor: this call under /api/tools is recorded as mcp, the project
    // endpoints below as interface.
    call("POST", "/api/tools/upsert_shot", R"({"project":"film","name":"Par MCP"})", 200);
    auto h = history();
    EXPECT_EQ(h["items"].Items()[0]["actor"].Str(), "mcp");
    EXPECT_EQ(h["items"].Items()[0]["label"].Str(), "Plan « Par MCP » ajouté");
    call("PATCH", "/api/projects/film/media", R"({"path":"images-depart/a.png","note":"visage"})", 200);
    h = history();
    EXPECT_EQ(h["items"].Items()[0]["actor"].Str(), "interface");
    EXPECT_EQ(h["items"].Items()[0]["label"].Str(), "Média « images-depart/a.png » ajouté");
    // With no body the newest entry is undone, here the media one, so the media list is empty
    // again.
    call("POST", "/api/projects/film/history/undo", "", 200);
    EXPECT_EQ(call("GET", "/api/projects/film/media", "", 200)["items"].Size(), 0u);
    // Paging: newest first, the limit kept in range.
    auto page = Body(Get("/api/projects/film/history?offset=1&limit=500"));
    // 500 is out of range and falls back to 50. With two entries, offset 1 skips the undone media
    // change, which still counts, and leaves the shot added through the tools.
    EXPECT_EQ(page["limit"].Integer(), 50);
    EXPECT_EQ(page["offset"].Integer(), 1);
    ASSERT_EQ(page["items"].Size(), 1u);
    EXPECT_EQ(page["items"].Items()[0]["actor"].Str(), "mcp");
}

// Adding and deleting a single shot through its own endpoints must record steps as the whole-list
// PUT does.
TEST_F(HistoryRoutes, OneItemEditsAreStepsToo) {
    auto added = call("POST", "/api/projects/film/shots", R"({"name":"Seul"})", 200);
    const std::string id = added["id"].Str();
    ASSERT_FALSE(id.empty());
    call("DELETE", "/api/projects/film/shots/" + id, "", 200);
    EXPECT_EQ(history()["undo"]["label"].Str(), "Plan « Seul » supprimé");
    // Taken after the delete and before the undo, so it names the version that the undo replaces.
    const std::string stale = Get("/api/projects/film").Header("ETag");
    ASSERT_FALSE(stale.empty());
    auto back = call("POST", "/api/projects/film/history/undo", "", 200);
    ASSERT_EQ(back["shots"].Size(), 1u);
    // The shot returns under its old id, so whatever refers to it by id still finds it.
    EXPECT_EQ(back["shots"].Items()[0]["id"].Str(), id);
    // The undo is a new version: a client still holding the one before it must read again.
    EXPECT_NE(Get("/api/projects/film").Header("ETag"), stale);
}

}  // namespace
}  // namespace studio::api
