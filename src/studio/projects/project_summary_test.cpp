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
    Summary summary(std::string_view id) {
        auto s = store.Summary(id);
        EXPECT_TRUE(s) << s.error().text;
        return s ? *s : Summary{};
    }
    void edit(std::string_view id, const std::function<void(Project&)>& f) {
        ASSERT_TRUE(store.Update(id, [&](Project& p) -> Result<> {
            f(p);
            return {};
        }));
    }
    testing::Sandbox box;
    Projects& store = *box.store;
};

TEST_F(SummaryTest, EmptyProject) {
    box.create("Vide");
    auto s = summary("vide");
    EXPECT_EQ(s.Poster, "");
    EXPECT_EQ(s.Duration, 0);
    EXPECT_EQ(s.Media, 0);
    EXPECT_EQ(json::Encode(s), R"({"poster":"","duration":0,"shots":0,"approved":0,"withTake":0,"media":0,)"
                               R"("documents":0,"exports":[],"exportCount":0,"languages":[]})");
    EXPECT_EQ(store.Summary("nope").error().text, "PROJECT_NOT_FOUND");
}

TEST_F(SummaryTest, ShotsChooseThePosterAndTheDuration) {
    box.create("Film");
    struct Case {
        std::vector<Shot> shots;
        std::string poster;
    };
    const Case cases[] = {
        {{{.Duration = 4, .StartImage = "espace/a.png"}, {.Duration = 6, .Selected = "plans/take.mp4"}},
         "plans/take.mp4"},
        {{{.Duration = 4, .StartImage = "images-depart/own.png"}, {.Duration = 6, .Selected = "plans/take.mp4"}},
         "images-depart/own.png"},
        {{{.StartImage = "espace/a.png"}}, ""},
    };
    for (auto& c : cases) {
        edit("film", [&](Project& p) { p.Shots = c.shots; });
        EXPECT_EQ(summary("film").Poster, c.poster);
    }
    edit("film", [](Project& p) {
        p.Shots = {{.Duration = 12, .Selected = "plans/x.mp4", .Approved = true}, {.Duration = 8, .Approved = true},
                   {.Duration = 0}};
    });
    auto s = summary("film");
    EXPECT_EQ(s.Shots, 3);
    EXPECT_EQ(s.Approved, 2);
    EXPECT_EQ(s.WithTake, 1);
    EXPECT_EQ(s.Duration, 20);
    edit("film", [](Project& p) { p.Montage.Clips = {{.Duration = 2.5, .Trim = 1}, {.Duration = 3}}; });
    EXPECT_EQ(summary("film").Duration, 5.5);
}

TEST_F(SummaryTest, FilesCountExportsAndLanguages) {
    box.create("Film");
    edit("film", [](Project& p) { p.Montage.Languages = {"ar", "pt-BR", "fr"}; });
    box.write("film", "exports/en/film.mp4", "12345", 3000);
    box.write("film", "exports/film.mp4", "1", 2000);
    box.write("film", "exports/es/print/affiche.PDF", "pdf", 1000);
    box.write("film", "exports/notes.txt", "t", 4000);                // media, not an export
    box.write("film", "exports/pt-BR/x.png", "i", 500);               // not a recognised code
    box.write("film", "connaissances/guide.pdf");
    box.write("film", "connaissances/sub/b.md");
    box.write("film", "archives/old.mp4", "o", 9000);                 // counts nowhere
    box.write("film", ".cache/x.mp4");
    box.write("film", "plans/.hidden.mp4");
    box.write("film", "plans/a.mkv");

    auto s = summary("film");
    EXPECT_EQ(s.Documents, 2);
    EXPECT_EQ(s.Media, 6);
    EXPECT_EQ(s.ExportCount, 4);
    ASSERT_EQ(s.Exports.size(), 4u);
    EXPECT_EQ(s.Exports[0].Path, "exports/en/film.mp4");
    EXPECT_EQ(s.Exports[0].Lang, "en");
    EXPECT_EQ(s.Exports[0].Size, 5);
    EXPECT_EQ(s.Exports[1].Path, "exports/film.mp4");
    EXPECT_EQ(s.Exports[1].Lang, "");
    EXPECT_EQ(s.Exports[2].Lang, "es");
    EXPECT_EQ(s.Exports[3].Lang, "");
    ASSERT_TRUE(s.LastRender);
    EXPECT_EQ(s.LastRender->Unix(), 3000);
    EXPECT_EQ(s.Languages, (std::vector<std::string>{"fr", "pt-BR", "en", "es", "ar"}));
    EXPECT_EQ(s.Poster, "exports/en/film.mp4");  // the only video under plans or exports met first
}

TEST_F(SummaryTest, PosterCandidatesFromTheWalk) {
    box.create("Film");
    box.write("film", "plans/z.mp4");
    box.write("film", "montage/preview.mp4");    // not a poster folder
    EXPECT_EQ(summary("film").Poster, "plans/z.mp4");
    box.write("film", "references/styles/s.webp");
    box.write("film", "images-depart/b.heic");    // not an image for the summary
    EXPECT_EQ(summary("film").Poster, "references/styles/s.webp");  // an image beats a video
    box.write("film", "images-depart/a.png");
    box.write("film", "images-depart/a/z.jpg");   // the folder "a" sorts before "a.png" and is walked first
    EXPECT_EQ(summary("film").Poster, "images-depart/a/z.jpg");
}

TEST_F(SummaryTest, OnlyTheNewest24ExportsAreListed) {
    box.create("Film");
    for (int i = 0; i < 30; ++i) box.write("film", "exports/e" + std::to_string(i) + ".jpg", "x", 1000 + i);
    auto s = summary("film");
    EXPECT_EQ(s.ExportCount, 30);
    ASSERT_EQ(s.Exports.size(), 24u);
    EXPECT_EQ(s.Exports.front().Path, "exports/e29.jpg");
    EXPECT_EQ(s.Exports.back().Path, "exports/e6.jpg");
    EXPECT_FALSE(s.LastRender);  // images only
    EXPECT_EQ(json::Encode(s).find("lastRender"), std::string::npos);
}

TEST_F(SummaryTest, EspaceListsItsChildrenByName) {
    box.create("Marque", "espace");
    box.create("Zèbre", "", "marque", "serie");
    box.create("Abeille", "", "marque");
    box.create("Ailleurs");
    box.write("zebre", "exports/fr/z.mp4");
    edit("zebre", [](Project& p) { p.Shots = {{}, {}}; });
    std::ofstream(box.root / "abeille/projet.json") << "broken";  // a child that fails is left out
    box.create("Castor", "", "marque");

    auto s = summary("marque");
    ASSERT_EQ(s.Children.size(), 2u);
    EXPECT_EQ(s.Children[0].ID, "castor");
    EXPECT_EQ(s.Children[1].ID, "zebre");
    EXPECT_EQ(s.Children[1].Name, "Zèbre");
    EXPECT_EQ(s.Children[1].Template, "serie");
    EXPECT_EQ(s.Children[1].Poster, "exports/fr/z.mp4");
    EXPECT_EQ(s.Children[1].Exports, 1);
    EXPECT_EQ(s.Children[1].Shots, 2);
    EXPECT_EQ(s.Children[1].Languages, std::vector<std::string>{"fr"});
    EXPECT_TRUE(summary("zebre").Children.empty());
}

TEST_F(SummaryTest, EspacesNamingEachOtherDoNotLoop) {
    box.create("Un", "espace");
    box.create("Deux", "espace");
    auto setParent = [&](std::string id, std::string parent) {
        std::string doc = *ReadFile(box.root / id / "projet.json");
        auto at = doc.find("\"parent\": \"\"");
        doc.replace(at, 12, "\"parent\": \"" + parent + "\"");
        std::ofstream(box.root / id / "projet.json") << doc;
    };
    setParent("un", "deux");
    setParent("deux", "un");
    auto s = summary("un");
    ASSERT_EQ(s.Children.size(), 1u);
    EXPECT_EQ(s.Children[0].ID, "deux");
}

// ---- the projects page --------------------------------------------------------------------------

class PageTest : public SummaryTest {
protected:
    PageTest() {
        box.create("Marque", "espace");
        box.create("Été publicité", "", "marque");
        box.create("Tuto", "", "marque");
        box.create("Libre");
        box.create("Orpheline");
        edit("orpheline", [](Project& p) { p.Parent = "disparue"; });
        edit("libre", [](Project& p) { p.Description = "Plage ÉTÉ"; });
    }
    std::vector<std::string> ids(const PageQuery& q) {
        std::vector<std::string> out;
        for (auto& p : PageOfProjects(store, q).Items) out.push_back(p.ID);
        return out;
    }
};

TEST_F(PageTest, Filters) {
    struct Case {
        PageQuery q;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{}, {"libre", "orpheline", "tuto", "ete-publicite", "marque"}},
        {{.Kind = "espace"}, {"marque"}},
        {{.Parent = "marque"}, {"tuto", "ete-publicite"}},
        {{.Top = true}, {"libre", "orpheline", "marque"}},
        {{.Q = " été "}, {"libre", "ete-publicite"}},
        {{.Q = "ete"}, {}},
        {{.Q = "plage été"}, {"libre"}},
        {{.Kind = "projet", .Top = true}, {"libre", "orpheline"}},
        {{.Offset = 1, .Limit = 2}, {"orpheline", "tuto"}},
        {{.Offset = -4, .Limit = 1}, {"libre"}},
        {{.Offset = 5}, {}},
    };
    for (auto& c : cases) EXPECT_EQ(ids(c.q), c.want) << c.q.Q << "|" << c.q.Kind << "|" << c.q.Parent;
}

TEST_F(PageTest, LimitsTotalsAndChildren) {
    struct Case {
        int64_t limit, want;
    };
    for (auto [limit, want] : {Case{0, 24}, Case{101, 24}, Case{100, 100}, Case{-1, 24}, Case{3, 3}})
        EXPECT_EQ(PageOfProjects(store, {.Limit = limit}).Limit, want) << limit;
    auto page = PageOfProjects(store, {.Offset = 2, .Limit = 10});
    EXPECT_EQ(page.Total, 5);
    EXPECT_EQ(page.Offset, 2);
    EXPECT_EQ(page.Items.size(), 3u);
    EXPECT_EQ(page.Children, (std::map<std::string, int64_t>{{"tuto", 0}, {"ete-publicite", 0}, {"marque", 2}}));
    EXPECT_EQ(json::Encode(PageOfProjects(store, {.Offset = 9})),
              R"({"items":[],"total":5,"offset":9,"limit":24,"children":{}})");
}

}  // namespace
}  // namespace studio
