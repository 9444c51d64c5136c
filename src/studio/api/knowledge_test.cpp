// The knowledge search endpoint over real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;

class KnowledgeRoute : public studio::testing::RoutesTest {
  protected:
    // Film names its parent by the id derived from "Marque", so the parent is created first. Film
    // then also searches the parent's documents.
    void SetUp() override {
        RoutesTest::SetUp();
        EXPECT_TRUE(studio_->projects->Create({.name = "Marque", .kind = "espace"}));
        EXPECT_TRUE(studio_->projects->Create({.name = "Film", .parent = "marque"}));
    }
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    // Writes straight under the projects root, behind the store's back; rel therefore starts with
    // a project id.
    void write(const std::string& rel, const std::string& text) const {
        fs::path p = fs::path(studio_->cfg->Get().projectsRoot) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(KnowledgeRoute, PassagesAsJSON) {
    write("film/connaissances/guide.md", "Le <zeppelin> & la gondole.\n\nUn second paragraphe.");
    write("marque/connaissances/charte.md", "La charte parle du zeppelin.");
    // The query is an accented, capitalised "Zéppelin" and still finds the plain lower-case word,
    // so case and accents do not count.
    auto r = Get("/api/projects/film/knowledge?q=Z%C3%A9ppelin");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type").substr(0, 16), "application/json");
    auto v = *json::Parse(r.body);
    ASSERT_EQ(v.Size(), 2u) << r.body;
    EXPECT_EQ(v.Items()[0]["path"].Str(), "connaissances/guide.md");
    EXPECT_EQ(v.Items()[0]["text"].Str(), "Le <zeppelin> & la gondole.\n\nUn second paragraphe.");
    // A passage from the parent is reported under the espace/ prefix, not under the parent's own
    // id.
    EXPECT_EQ(v.Items()[1]["path"].Str(), "espace/connaissances/charte.md");
    for (const auto& p : v.Items()) {
        ASSERT_TRUE(p["score"].IsNumber());
        double s = p["score"].Number();
        EXPECT_GT(s, 0);
        // Rounding to hundredths must leave the score unchanged, which shows it was already
        // rounded when sent.
        EXPECT_DOUBLE_EQ(s, std::round(s * 100) / 100) << "two decimals";
    }
}

TEST_F(KnowledgeRoute, AtMostTenAndEmptyArrays) {
    // All 15 files match, so the 10 passages returned come from the cap and not from a lack of
    // matches.
    for (int i = 0; i < 15; ++i) write("film/connaissances/doc" + std::to_string(i) + ".txt", "zeppelin");
    EXPECT_EQ(json::Parse(Get("/api/projects/film/knowledge?q=zeppelin").body)->Size(), 10u);
    // Nothing to search for is not an error: no q at all, an empty q, and a q made only of small
    // words such as "les de la" each answer 200 with an empty array.
    for (std::string q : {"?q=absent", "", "?q=", "?q=les+de+la", "?x=zeppelin"}) {
        auto r = Get("/api/projects/film/knowledge" + q);
        EXPECT_EQ(r.status, 200) << q;
        EXPECT_EQ(r.body, "[]\n") << q;
    }
}

// A query past the bound is refused; a 10 000-word one (repeated words) within it is answered.
TEST_F(KnowledgeRoute, QueryLengthIsBounded) {
    write("film/connaissances/guide.md", "Le zeppelin survole la gondole.");
    std::string words;
    // 5000 times 4 bytes plus 5000 times 8 bytes. Each plus sign decodes to one space, so the
    // decoded query is as long and exceeds 32768.
    for (int i = 0; i < 10000; ++i) words += i % 2 ? "zep+" : "gondole+";  // 60 000 bytes
    auto refused = Get("/api/projects/film/knowledge?q=" + words);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ((*json::Parse(refused.body))["error"]["message"].Str(), "LIMIT_EXCEEDED:q (at most 32768)");

    // The loop stops at 3640 words of 9 bytes, 32760 bytes in all; one more word would pass the
    // bound.
    std::string within;
    while (within.size() + 9 <= 32768) within += "zeppelin ";
    auto answered = Get("/api/projects/film/knowledge?q=" + PathEscape(within));
    ASSERT_EQ(answered.status, 200) << answered.body;
    auto v = json::Parse(answered.body);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Size(), 1u);
    EXPECT_EQ(v->Items()[0]["path"].Str(), "connaissances/guide.md");
}

// The GETs that run programs or use stored credentials answer only the studio's own pages and
// clients that are not browsers.
TEST_F(KnowledgeRoute, GetsThatRunProgramsRefuseOtherSites) {
    const char* paths[] = {
        "/api/projects/film/knowledge?q=zeppelin",
        "/api/projects/film/thumb?path=plans/a.mp4",
        "/api/projects/film/wave?path=audio/a.wav",
        "/api/projects/film/probe?path=plans/a.mp4",
        "/api/backups/nas/projects",
        "/api/system",
        "/api/settings",
        "/api/elevenlabs/voices",
    };
    // Browsers set Sec-Fetch-Site themselves and pages cannot forge it. The value same-site is
    // refused too, since it covers other origins of the same site; none is a navigation started by
    // the user, and clients such as curl send no header.
    struct Site {
        const char* header;  // nullptr: none sent
        bool refused;
    } sites[] = {{"cross-site", true}, {"same-site", true}, {"same-origin", false}, {"none", false}, {nullptr, false}};
    for (const char* path : paths) {
        for (auto [header, refused] : sites) {
            studio::testing::Call call{.url = Url(path)};
            if (header) call.headers.push_back(std::string("Sec-Fetch-Site: ") + header);
            auto r = studio::testing::Send(call);
            SCOPED_TRACE(std::string(path) + " " + (header ? header : "(no header)"));
            if (refused) {
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(r.body, "cross-site request\n");
            } else {
                // An admitted request may still fail for another reason, such as a media file that
                // does not exist here, so only the guard's own answer is ruled out.
                EXPECT_NE(r.status, 403) << r.body;
                EXPECT_NE(r.body, "cross-site request\n");
            }
        }
    }
    // A GET that only reads the studio's own files is not concerned.
    studio::testing::Call list{.url = Url("/api/projects"), .headers = {"Sec-Fetch-Site: cross-site"}};
    EXPECT_EQ(studio::testing::Send(list).status, 200);
}

TEST_F(KnowledgeRoute, UnknownProject) {
    // The ids decode to an absent name, the parent directory, a path with a slash, and the right
    // name in the wrong case. All get the same 404, so the answer does not tell them apart.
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
