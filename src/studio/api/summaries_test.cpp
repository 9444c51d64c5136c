// The summary and projects-page endpoints over real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/api/routes_testing.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;

// Three projects to summarize: the espace marque, page inside it, and libre on its own. The ids
// are the names in lower case.
class SummaryRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        // Marque is created first because Page names it as its parent. The unfiltered listings
        // below come in the reverse order: libre page marque.
        for (CreateParams p :
             {CreateParams{.name = "Marque", .kind = "espace"}, CreateParams{.name = "Page", .parent = "marque"},
              CreateParams{.name = "Libre", .description = "Été"}})
            EXPECT_TRUE(studio_->projects->Create(p));
    }
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    fs::path root() const { return studio_->cfg->Get().projectsRoot; }
};

TEST_F(SummaryRoutes, Summary) {
    fs::create_directories(root() / "page/exports/en");
    // Three bytes of text are enough here: the checks below concern the file's path and the folder
    // it lies in, not playable video.
    std::ofstream(root() / "page/exports/en/film.mp4") << "mp4";
    auto r = Get("/api/projects/page/summary");  // a project named "page" has a summary
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["poster"].Str(), "exports/en/film.mp4");
    EXPECT_EQ(v["languages"].Dump(), R"(["en"])");
    // The language is that of the folder under exports, here en.
    EXPECT_EQ(v["exports"].Items()[0]["lang"].Str(), "en");
    EXPECT_TRUE(v.Contains("lastRender"));
    EXPECT_FALSE(v.Contains("children"));

    auto espace = *json::Parse(Get("/api/projects/marque/summary").body);
    // Comparing the whole dump pins the keys and their order. In a child's card, exports is a
    // number, while in the project's own summary it is a list.
    EXPECT_EQ(
        espace["children"].Dump(),
        R"([{"id":"page","name":"Page","template":"libre","poster":"exports/en/film.mp4","exports":1,"shots":0,"languages":["en"]}])");
    auto missing = Get("/api/projects/nope/summary");
    EXPECT_EQ(missing.status, 404);
    // Overwrites the project's record with a lone brace. A record that cannot be parsed answers
    // 400, unlike the unknown id above, which answers 404.
    std::ofstream(root() / "libre/projet.json") << "{";
    EXPECT_EQ(Get("/api/projects/libre/summary").status, 400);
}

// The summaries count the folders: whoever changes a file in them, the next summary of the project
// and of its espace says so, and while nothing changed the folders are not counted again.
TEST_F(SummaryRoutes, AChangedFolderIsNeverServedStaleAndAnUnchangedOneIsNotCountedAgain) {
    const fs::path page = root() / "page";
    // Runs the change in another process, so the studio's own code has no part in it. A failed
    // ASSERT leaves only this lambda; the test goes on with the checks after it.
    auto shell = [](const std::string& script) {
        auto r = RunCapture(Command{.program = "sh", .args = {"-c", script}});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(r->status.Ok()) << r->err;
    };
    // Lies beside the projects root and not in it, so it counts only once the import has brought
    // it in.
    const fs::path outside = root().parent_path() / "dehors.png";
    ASSERT_TRUE(WriteFileAtomic(outside, "png", 0644));
    struct Case {
        std::string name;
        std::function<void()> change;
        int64_t media, exports;
        std::string poster;
    };
    // The cases build on one another and must keep their order. The media count runs 1, 2, 3, 3,
    // 2, 1 from an empty project, and each expected value includes the files left by the cases
    // before.
    const std::vector<Case> cases = {
        {"a job claims an export, then delivers it",
         [&] {
             ASSERT_TRUE(MakeDirs(page / "exports/en", 0755));
             auto r = Reservation::Claim(page / "exports/en", "film.mp4");
             ASSERT_TRUE(r) << r.error().text;
             // Claimed but not written yet: not counted.
             auto pending = *json::Parse(Get("/api/projects/page/summary").body);
             // This request also makes the studio summarize the folder while the claim is open, so
             // the delivery that follows must replace a summary already made.
             EXPECT_EQ(pending["media"].Integer(), 0);
             ASSERT_TRUE(WriteFileAtomic((*r)->Path(), "mp4", 0644));
             (*r)->Commit();
         },
         1, 1, "exports/en/film.mp4"},
        {"an import through the API",
         [&] {
             // The imported picture takes over as the poster from the exported film, and the film
             // comes back once the picture is removed.
             auto body = json::Value::MakeObject({{"paths", json::Value::MakeArray({json::Value(outside.string())})},
                                                  {"folder", json::Value("images-depart")}});
             auto r = Post("/api/projects/page/import", body.Dump());
             ASSERT_EQ(r.status, 200) << r.body;
         },
         2, 1, "images-depart/dehors.png"},
        {"another program writes into a new folder",
         [&] {
             // Two folder levels and a file appear in one go, so the change lies deeper than any
             // folder the previous summary had seen. The pdf counts both as a medium and as an
             // export.
             shell("mkdir -p '" + page.string() + "/exports/fr/v2' && printf pdf > '" + page.string() +
                   "/exports/fr/v2/b.pdf'");
         },
         3, 2, "images-depart/dehors.png"},
        {"another program grows an export",
         [&] { shell("printf ' et plus' >> '" + page.string() + "/exports/en/film.mp4'"); }, 3, 2,
         "images-depart/dehors.png"},
        {"another program removes a file", [&] { shell("rm '" + page.string() + "/images-depart/dehors.png'"); }, 2, 2,
         "exports/en/film.mp4"},
        {"a file moved into the archives",
         [&] {
             // An archived file leaves both counts: media and exports each go from 2 to 1.
             auto r = Post("/api/projects/page/media/archive", R"({"path":"exports/fr/v2/b.pdf"})");
             ASSERT_EQ(r.status, 200) << r.body;
         },
         1, 1, "exports/en/film.mp4"},
    };
    // The tag of the project before the first change. Each case then sends the tag left by the one
    // before it.
    std::string tag = Get("/api/projects/page/summary").Header("ETag");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // With the old tag sent along, a stale summary would be answered 304 with no body; 200
        // proves that the change was noticed.
        auto r = testing::Send(
            {.method = "GET", .url = Url("/api/projects/page/summary"), .headers = {"If-None-Match: " + tag}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.Header("ETag"), tag);
        tag = r.Header("ETag");
        auto v = *json::Parse(r.body);
        EXPECT_EQ(v["media"].Integer(), c.media);
        EXPECT_EQ(v["exportCount"].Integer(), c.exports);
        EXPECT_EQ(v["poster"].Str(), c.poster);
        // When the export grows, the counts and the poster stay as they were. Only the size tells
        // the change, going from 3 to 11 bytes.
        for (auto& e : v["exports"].Items())
            EXPECT_EQ(e["size"].Integer(), static_cast<int64_t>(fs::file_size(page / e["path"].Str())))
                << e["path"].Str();
        auto espace = Get("/api/projects/marque/summary");  // its cards show less: not always changed
        ASSERT_EQ(espace.status, 200);
        const std::string espaceTag = espace.Header("ETag");
        auto espaceBody = *json::Parse(espace.body);
        auto child = espaceBody["children"].Items().at(0);
        EXPECT_EQ(child["exports"].Integer(), c.exports);
        EXPECT_EQ(child["poster"].Str(), c.poster);

        // Unchanged: the same reply, without counting anything again.
        const uint64_t walks = studio_->projects->SummaryWalks();
        EXPECT_EQ(Get("/api/projects/page/summary").body, r.body);
        EXPECT_EQ(Get("/api/projects/marque/summary").body, espace.body);
        EXPECT_EQ(testing::Send({.method = "GET",
                                 .url = Url("/api/projects/marque/summary"),
                                 .headers = {"If-None-Match: " + espaceTag}})
                      .status,
                  304);
        EXPECT_EQ(studio_->projects->SummaryWalks(), walks);
    }
}

// The word page is both a fixed route and the id of a project here. The bare path gives the
// listing, while the path with /summary, as in the tests above, reaches the project.
TEST_F(SummaryRoutes, PageTakesPrecedenceOverTheProjectRoute) {
    auto r = Get("/api/projects/page");
    ASSERT_EQ(r.status, 200);
    auto v = *json::Parse(r.body);
    EXPECT_EQ(v["total"].Integer(), 3);
    EXPECT_EQ(v["limit"].Integer(), 24);
    EXPECT_EQ(v["items"].Size(), 3u);
    EXPECT_FALSE(v["items"].Items()[0].Contains("media"));
    // The number of projects inside each one, with zeros written out.
    EXPECT_EQ(v["children"].Dump(), R"({"libre":0,"marque":1,"page":0})");

    struct Case {
        std::string query, ids;
        int64_t total, offset, limit;
    };
    // A limit of 0, 101 or x falls back to 24, and an offset of -3 or y to 0. An offset past the
    // end is kept and gives no items. The total counts the matches before paging: limit 1 at
    // offset 1 shows one item of 3. Only top=1 filters, top=true does not. The encoded query is
    // ÉTÉ, which finds Été in a description whatever the case.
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
        // Joined in the order received, so the comparison checks the order as well as the set.
        for (auto& p : page["items"].Items()) ids += (ids.empty() ? "" : " ") + p["id"].Str();
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(page["total"].Integer(), c.total) << c.query;
        EXPECT_EQ(page["offset"].Integer(), c.offset) << c.query;
        EXPECT_EQ(page["limit"].Integer(), c.limit) << c.query;
    }
}

}  // namespace
}  // namespace studio::api
