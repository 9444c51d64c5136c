/*
 * Checks, on a store in a sandbox folder, what a project's summary counts and picks, and how the
 * project list is filtered and paged. A test creates projects, changes them through the store or
 * puts files straight into their folders, then compares the summary or page it gets back. Ids are
 * derived from names, so "Film" is reached as "film" and "Zèbre" as "zebre". The page tests extend
 * the summary fixture with five projects, made anew for each test.
 */
#include "studio/projects/project_summary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "studio/core/fs.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

class SummaryTest : public ::testing::Test {
  protected:
    // On failure this records the error and returns an empty Summary, so the caller's later checks
    // still run and fail as well.
    Summary summary(std::string_view id) {
        auto s = store.Summary(id);
        EXPECT_TRUE(s) << s.error().text;
        return s ? *s : Summary{};
    }
    // ASSERT_TRUE leaves only this helper when the update fails; the calling test carries on with
    // the unchanged project.
    void edit(std::string_view id, const std::function<void(Project&)>& f) {
        ASSERT_TRUE(store.Update(id, [&](Project& p) -> Result<> {
            f(p);
            return {};
        }));
    }
    // Must stay declared before store: members are initialised in declaration order, and store
    // binds to what box owns.
    testing::StoreSandbox box;
    Projects& store = *box.store;
};

TEST_F(SummaryTest, EmptyProject) {
    box.Create("Vide");
    auto s = summary("vide");
    EXPECT_EQ(s.poster, "");
    EXPECT_EQ(s.duration, 0);
    EXPECT_EQ(s.media, 0);
    // The empty children list and the unset lastRender are left out of the JSON, while empty
    // exports and languages stay as [].
    EXPECT_EQ(json::Encode(s), R"({"poster":"","duration":0,"shots":0,"approved":0,"withTake":0,"media":0,)"
                               R"("documents":0,"exports":[],"exportCount":0,"languages":[]})");
    EXPECT_EQ(store.Summary("nope").error().text, "PROJECT_NOT_FOUND");
}

TEST_F(SummaryTest, ShotsChooseThePosterAndTheDuration) {
    box.Create("Film");
    struct Case {
        std::vector<Shot> shots;
        std::string poster;
    };
    // Shots are tried in order, and a start image under espace/ is passed over. In the first case
    // that leads to the second shot's take; in the second case the first shot's own image wins
    // over that later take; in the third nothing is left.
    const Case cases[] = {
        {{{.duration = 4, .startImage = "espace/a.png"}, {.duration = 6, .selected = "plans/take.mp4"}},
         "plans/take.mp4"},
        {{{.duration = 4, .startImage = "images-depart/own.png"}, {.duration = 6, .selected = "plans/take.mp4"}},
         "images-depart/own.png"},
        {{{.startImage = "espace/a.png"}}, ""},
    };
    for (auto& c : cases) {
        edit("film", [&](Project& p) { p.shots = c.shots; });
        EXPECT_EQ(summary("film").poster, c.poster);
    }
    // No montage clips yet, so the duration is the sum of the shots: 12 + 8 + 0 = 20. The second
    // shot is approved without a take, which keeps the two counts apart.
    edit("film", [](Project& p) {
        p.shots = {{.duration = 12, .selected = "plans/x.mp4", .approved = true},
                   {.duration = 8, .approved = true},
                   {.duration = 0}};
    });
    auto s = summary("film");
    EXPECT_EQ(s.shots, 3);
    EXPECT_EQ(s.approved, 2);
    EXPECT_EQ(s.withTake, 1);
    EXPECT_EQ(s.duration, 20);
    // Once there are clips they replace the shots' 20 seconds: 2.5 + 3 = 5.5. The trim of 1 is not
    // subtracted.
    edit("film", [](Project& p) { p.montage.clips = {{.duration = 2.5, .trim = 1}, {.duration = 3}}; });
    EXPECT_EQ(summary("film").duration, 5.5);
}

TEST_F(SummaryTest, FilesCountExportsAndLanguages) {
    box.Create("Film");
    edit("film", [](Project& p) { p.montage.languages = {"ar", "pt-BR", "fr"}; });
    box.Write("film", "exports/en/film.mp4", "12345", 3000);
    box.Write("film", "exports/film.mp4", "1", 2000);
    box.Write("film", "exports/es/print/affiche.PDF", "pdf", 1000);
    box.Write("film", "exports/notes.txt", "t", 4000);   // media, not an export
    box.Write("film", "exports/pt-BR/x.png", "i", 500);  // not a recognised code
    box.Write("film", "connaissances/guide.pdf");
    box.Write("film", "connaissances/sub/b.md");
    box.Write("film", "archives/old.mp4", "o", 9000);  // counts nowhere
    box.Write("film", ".cache/x.mp4");
    box.Write("film", "plans/.hidden.mp4");
    box.Write("film", "plans/a.mkv");

    auto s = summary("film");
    EXPECT_EQ(s.documents, 2);
    // The five files under exports plus plans/a.mkv. Hidden files and folders, archives and the
    // two documents are not counted.
    EXPECT_EQ(s.media, 6);
    EXPECT_EQ(s.exportCount, 4);
    ASSERT_EQ(s.exports.size(), 4u);
    EXPECT_EQ(s.exports[0].path, "exports/en/film.mp4");
    EXPECT_EQ(s.exports[0].lang, "en");
    EXPECT_EQ(s.exports[0].size, 5);
    EXPECT_EQ(s.exports[1].path, "exports/film.mp4");
    EXPECT_EQ(s.exports[1].lang, "");
    EXPECT_EQ(s.exports[2].lang, "es");
    EXPECT_EQ(s.exports[3].lang, "");
    ASSERT_TRUE(s.lastRender);
    // The newest exported video; the later notes.txt (4000) and the archived film (9000) do not
    // move it.
    EXPECT_EQ(s.lastRender->Unix(), 3000);
    // The montage's languages joined with those of the export folders, without duplicates. Here
    // pt-BR comes from the montage alone, since its folder gives the export no language.
    EXPECT_EQ(s.languages, (std::vector<std::string>{"fr", "pt-BR", "en", "es", "ar"}));
    EXPECT_EQ(s.poster, "exports/en/film.mp4");  // the only video under plans or exports met first
}

// Files are added on disk between the checks, so each new poster also shows that a kept summary is
// dropped when a file appears.
TEST_F(SummaryTest, PosterCandidatesFromTheWalk) {
    box.Create("Film");
    box.Write("film", "plans/z.mp4");
    box.Write("film", "montage/preview.mp4");  // not a poster folder
    EXPECT_EQ(summary("film").poster, "plans/z.mp4");
    box.Write("film", "references/styles/s.webp");
    box.Write("film", "images-depart/b.heic");                      // not an image for the summary
    EXPECT_EQ(summary("film").poster, "references/styles/s.webp");  // an image beats a video
    box.Write("film", "images-depart/a.png");
    box.Write("film", "images-depart/a/z.jpg");  // the folder "a" sorts before "a.png" and is walked first
    EXPECT_EQ(summary("film").poster, "images-depart/a/z.jpg");
}

TEST_F(SummaryTest, OnlyTheNewest24ExportsAreListed) {
    box.Create("Film");
    // Times rise with i, so e29 is the newest and the 24th is e6 (29 - 23). e0 to e5 are counted
    // but not listed.
    for (int i = 0; i < 30; ++i) box.Write("film", "exports/e" + std::to_string(i) + ".jpg", "x", 1000 + i);
    auto s = summary("film");
    EXPECT_EQ(s.exportCount, 30);
    ASSERT_EQ(s.exports.size(), 24u);
    EXPECT_EQ(s.exports.front().path, "exports/e29.jpg");
    EXPECT_EQ(s.exports.back().path, "exports/e6.jpg");
    EXPECT_FALSE(s.lastRender);  // images only
    EXPECT_EQ(json::Encode(s).find("lastRender"), std::string::npos);
}

TEST_F(SummaryTest, EspaceListsItsChildrenByName) {
    box.Create("Marque", "espace");
    box.Create("Zèbre", "", "marque", "serie");
    box.Create("Abeille", "", "marque");
    box.Create("Ailleurs");
    box.Write("zebre", "exports/fr/z.mp4");
    edit("zebre", [](Project& p) { p.shots = {{}, {}}; });
    std::ofstream(box.root / "abeille/projet.json") << "broken";  // a child that fails is left out
    // Created after Zèbre but expected before it, so creation order cannot pass for name order.
    box.Create("Castor", "", "marque");

    auto s = summary("marque");
    ASSERT_EQ(s.children.size(), 2u);
    EXPECT_EQ(s.children[0].id, "castor");
    EXPECT_EQ(s.children[1].id, "zebre");
    EXPECT_EQ(s.children[1].name, "Zèbre");
    EXPECT_EQ(s.children[1].tmpl, "serie");
    EXPECT_EQ(s.children[1].poster, "exports/fr/z.mp4");
    EXPECT_EQ(s.children[1].exports, 1);
    EXPECT_EQ(s.children[1].shots, 2);
    EXPECT_EQ(s.children[1].languages, std::vector<std::string>{"fr"});
    EXPECT_TRUE(summary("zebre").children.empty());
}

TEST_F(SummaryTest, EspacesNamingEachOtherDoNotLoop) {
    box.Create("Un", "espace");
    box.Create("Deux", "espace");
    // Edits projet.json directly, not through the store. The 12 is the length of the searched
    // text, "parent": "" with its quotes; if that text is not found, replace throws. The temporary
    // stream closes at the end of its statement, so the file is complete before the next read.
    auto setParent = [&](std::string id, std::string parent) {
        std::string doc = *ReadFile(box.root / id / "projet.json");
        auto at = doc.find("\"parent\": \"\"");
        doc.replace(at, 12, "\"parent\": \"" + parent + "\"");
        std::ofstream(box.root / id / "projet.json") << doc;
    };
    setParent("un", "deux");
    setParent("deux", "un");
    auto s = summary("un");
    ASSERT_EQ(s.children.size(), 1u);
    EXPECT_EQ(s.children[0].id, "deux");
}

// ---- the projects page --------------------------------------------------------------------------

class PageTest : public SummaryTest {
  protected:
    // The order of the edits matters: the list is expected with the last changed project first, so
    // libre, edited last, leads and orpheline follows. The parent "disparue" matches no project,
    // which makes orpheline count as top level.
    PageTest() {
        box.Create("Marque", "espace");
        box.Create("Été publicité", "", "marque");
        box.Create("Tuto", "", "marque");
        box.Create("Libre");
        box.Create("Orpheline");
        edit("orpheline", [](Project& p) { p.parent = "disparue"; });
        edit("libre", [](Project& p) { p.description = "Plage ÉTÉ"; });
    }
    std::vector<std::string> ids(const PageQuery& q) {
        std::vector<std::string> out;
        for (auto& p : PageOfProjects(store, q).items) out.push_back(p.id);
        return out;
    }
};

TEST_F(PageTest, Filters) {
    struct Case {
        PageQuery q;
        std::vector<std::string> want;
    };
    // The search ignores case and outer spaces and covers name and description, so " été " finds
    // "Été publicité" and "Plage ÉTÉ". Accents count and the id is not searched: "ete" finds
    // nothing despite the id ete-publicite. A negative offset starts at the first project, and one
    // past the end gives an empty page.
    const Case cases[] = {
        {{}, {"libre", "orpheline", "tuto", "ete-publicite", "marque"}},
        {{.kind = "espace"}, {"marque"}},
        {{.parent = "marque"}, {"tuto", "ete-publicite"}},
        {{.top = true}, {"libre", "orpheline", "marque"}},
        {{.q = " été "}, {"libre", "ete-publicite"}},
        {{.q = "ete"}, {}},
        {{.q = "plage été"}, {"libre"}},
        {{.kind = "projet", .top = true}, {"libre", "orpheline"}},
        {{.offset = 1, .limit = 2}, {"orpheline", "tuto"}},
        {{.offset = -4, .limit = 1}, {"libre"}},
        {{.offset = 5}, {}},
    };
    for (auto& c : cases) EXPECT_EQ(ids(c.q), c.want) << c.q.q << "|" << c.q.kind << "|" << c.q.parent;
}

TEST_F(PageTest, LimitsTotalsAndChildren) {
    struct Case {
        int64_t limit, want;
    };
    // 100 is the last accepted limit; 0, -1 and 101 fall back to 24.
    for (auto [limit, want] : {Case{0, 24}, Case{101, 24}, Case{100, 100}, Case{-1, 24}, Case{3, 3}})
        EXPECT_EQ(PageOfProjects(store, {.limit = limit}).limit, want) << limit;
    // Skipping 2 of 5 leaves 3 items, while total still counts all matches. The children map has a
    // key for each project on the page, even with a count of 0, and none for the skipped libre and
    // orpheline.
    auto page = PageOfProjects(store, {.offset = 2, .limit = 10});
    EXPECT_EQ(page.total, 5);
    EXPECT_EQ(page.offset, 2);
    EXPECT_EQ(page.items.size(), 3u);
    EXPECT_EQ(page.children, (std::map<std::string, int64_t>{{"tuto", 0}, {"ete-publicite", 0}, {"marque", 2}}));
    EXPECT_EQ(json::Encode(PageOfProjects(store, {.offset = 9})),
              R"({"items":[],"total":5,"offset":9,"limit":24,"children":{}})");
}

}  // namespace
}  // namespace studio
