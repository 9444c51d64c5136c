// Versions of project documents over real HTTP: ETags and 304 on reads, If-Match and 409 on
// edits, the item routes, and the assistant's edits, against a document that also changes through
// the tools, the jobs' path and other writers of the file.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
using json::Value;
using studio::testing::Reply;
using studio::testing::Send;

class ProjectVersions : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        auto p = studio_->projects->Create({.name = "Film"});
        EXPECT_TRUE(p);
        // Two shots, the first with a take a job has delivered, a clip of each list, a
        // character and a set.
        EXPECT_TRUE(studio_->projects->Update("film", [](Project& d) -> Result<> {
            d.shots = {Shot{.id = "s1", .name = "Un", .duration = 3, .prompt = "marche"},
                       Shot{.id = "s2", .name = "Deux", .duration = 2, .prompt = "court"}};
            d.shots[0].takes = {Take{.path = "plans/s1-a.mp4", .engine = "wan5b"}};
            d.shots[0].selected = "plans/s1-a.mp4";
            d.montage.clips = {TimelineClip{.id = "c1", .shotId = "s1", .duration = 3}};
            d.montage.audio = {AudioClip{.id = "a1", .kind = "voice", .path = "audio/voix/a.wav", .volume = 1}};
            d.characters = {Character{.id = "k1", .name = "Ana"}};
            d.sets = {Character{.id = "d1", .name = "Cuisine"}};
            return {};
        }));
    }

    Reply send(std::string method, std::string_view path, std::string body = "",
               std::vector<std::string> headers = {}) {
        return Send(
            {.method = std::move(method), .url = Url(path), .body = std::move(body), .headers = std::move(headers)});
    }
    Reply get(std::string_view path, std::string_view ifNoneMatch = "") {
        std::vector<std::string> h;
        if (!ifNoneMatch.empty()) h.push_back("If-None-Match: " + std::string(ifNoneMatch));
        return send("GET", path, "", h);
    }
    std::string etag() { return get("/api/projects/film").Header("ETag"); }
    Project stored() { return *studio_->projects->Load("film"); }
};

TEST_F(ProjectVersions, AnUnchangedDocumentOrSummaryAnswers304ToItsETag) {
    for (std::string path : {"/api/projects/film", "/api/projects/film/summary"}) {
        SCOPED_TRACE(path);
        auto first = get(path);
        ASSERT_EQ(first.status, 200) << first.body;
        std::string tag = first.Header("ETag");
        ASSERT_FALSE(tag.empty());
        EXPECT_EQ(get(path).Header("ETag"), tag);  // the same version has the same name

        auto again = get(path, tag);
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(again.Header("ETag"), tag);
        EXPECT_EQ(get(path, "W/" + tag + ", \"other\"").status, 304);  // a list, weak form included
        auto other = get(path, "\"other\"");
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.body, first.body);
    }
    EXPECT_EQ(get("/api/projects/nope", "*").status, 404);
}

// However the document changes, the next read is the new document under a new ETag, and its
// summary follows.
TEST_F(ProjectVersions, AChangedDocumentIsNeverServedStale) {
    const fs::path file = fs::path(studio_->cfg->Get().projectsRoot) / "film/projet.json";
    // Without timeline clips the summary's duration is the shots'.
    ASSERT_TRUE(studio_->projects->Update("film", [](Project& p) -> Result<> {
        p.montage.clips.clear();
        return {};
    }));
    struct Case {
        std::string name;
        std::function<void(double)> change;  // sets the second shot's duration
    };
    const std::vector<Case> cases = {
        {"item route",
         [&](double d) {
             EXPECT_EQ(send("PATCH", "/api/projects/film/shots/s2", fmt::format(R"({{"duration":{}}})", d)).status,
                       200);
         }},
        {"whole shot list",
         [&](double d) {
             auto shots = Body(get("/api/projects/film"))["shots"];
             shots.Items()[1].Set("duration", d);
             EXPECT_EQ(send("PUT", "/api/projects/film/shots", shots.Dump()).status, 200);
         }},
        {"assistant",
         [&](double d) {
             auto r = send("POST", "/api/tools/upsert_shot",
                           fmt::format(R"({{"project":"film","id":"s2","duration":{}}})", d));
             EXPECT_EQ(r.status, 200) << r.body;
         }},
        {"a job, through the store",
         [&](double d) {
             EXPECT_TRUE(studio_->projects->Update("film", [&](Project& p) -> Result<> {
                 p.shots[1].duration = d;
                 return {};
             }));
         }},
        // Another program: in place at once with the same length (the same file, size and
        // possibly time), and by a rename.
        {"another writer, in place",
         [&](double d) {
             std::string text = *ReadFile(file);
             auto at = text.find("\"duration\"", text.find("\"s2\""));
             ASSERT_NE(at, std::string::npos);
             auto end = text.find_first_of(",\n", at);
             std::string value = fmt::format("\"duration\": {}", d);
             ASSERT_EQ(value.size(), end - at) << "the fixture keeps one-digit durations";
             text.replace(at, end - at, value);
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << text;
         }},
        {"another writer, by rename",
         [&](double d) {
             Value doc = *json::Parse(*ReadFile(file));
             doc["shots"].Items()[1].Set("duration", d);
             ASSERT_TRUE(WriteFileAtomic(file, doc.Dump(2), 0644));
         }},
    };
    double duration = 2;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {  // at once, and again right after
            // Past the clock's step since the last write: the version read now is trusted, and
            // only the file's own stamp can tell it changed.
            if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
            auto before = get("/api/projects/film");
            auto summary = get("/api/projects/film/summary");
            ASSERT_EQ(before.status, 200);
            duration = duration == 9 ? 2 : duration + 1;
            c.change(duration);
            auto after = get("/api/projects/film", before.Header("ETag"));
            ASSERT_EQ(after.status, 200) << round;
            EXPECT_NE(after.Header("ETag"), before.Header("ETag"));
            EXPECT_EQ(Body(after)["shots"][size_t{1}]["duration"].Number(), duration);
            EXPECT_EQ(Body(after)["shots"][size_t{0}]["selected"].Str(), "plans/s1-a.mp4");
            auto newSummary = get("/api/projects/film/summary", summary.Header("ETag"));
            ASSERT_EQ(newSummary.status, 200);
            EXPECT_EQ(Body(newSummary)["duration"].Number(), 3 + duration);
            EXPECT_EQ(stored().shots[1].duration, duration);
        }
    }
}

// Every edit endpoint: a stale If-Match changes nothing and answers 409 with the current
// document; the current one applies and names the saved version; none applies too.
TEST_F(ProjectVersions, AStaleIfMatchIsRefusedAndNoIfMatchStillApplies) {
    struct Case {
        std::string method, path, body;
    };
    const std::vector<Case> cases = {
        {"PUT", "/api/projects/film", R"({"name":"Film","style":"s{}"})"},
        {"PUT", "/api/projects/film/shots", R"([{"id":"s1","name":"{}"},{"id":"s2"}])"},
        {"PATCH", "/api/projects/film/montage/audio/a1", R"({"fadeIn":{}})"},
        {"PUT", "/api/projects/film/montage", R"({"width":1080,"height":1920,"fps":{}})"},
        {"PATCH", "/api/projects/film/shots/s1", R"({"prompt":"p{}"})"},
        {"PUT", "/api/projects/film/characters/k1", R"({"name":"Ana {}"})"},
        {"POST", "/api/projects/film/sets", R"({"name":"Rue {}"})"},
    };
    int n = 10;
    for (auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto body = [&] {
            std::string b = c.body;
            b.replace(b.find("{}"), 2, std::to_string(++n));
            return b;
        };
        const std::string old = etag();
        // Someone else's edit meanwhile.
        ASSERT_EQ(send("PATCH", "/api/projects/film/shots/s2", fmt::format(R"({{"notes":"n{}"}})", n)).status, 200);
        const std::string current = etag();
        ASSERT_NE(old, current);

        auto stale = send(c.method, c.path, body(), {"If-Match: " + old});
        EXPECT_EQ(stale.status, 409) << stale.body;
        EXPECT_EQ(Body(stale)["error"]["code"].Str(), "VERSION_CONFLICT");
        EXPECT_EQ(Body(stale)["project"]["shots"][size_t{1}]["notes"].Str(), fmt::format("n{}", n - 1));
        EXPECT_EQ(stale.Header("ETag"), current);
        EXPECT_EQ(etag(), current) << "a refused edit wrote nothing";

        auto fresh = send(c.method, c.path, body(), {"If-Match: " + current});
        EXPECT_EQ(fresh.status, 200) << fresh.body;
        EXPECT_FALSE(fresh.Header("ETag").empty());
        EXPECT_EQ(fresh.Header("ETag"), etag()) << "the reply names the version it saved";

        auto plain = send(c.method, c.path, body());
        EXPECT_EQ(plain.status, 200) << plain.body;
        EXPECT_NE(etag(), fresh.Header("ETag"));
    }
    EXPECT_EQ(send("PATCH", "/api/projects/nope/shots/s1", "{}", {"If-Match: *"}).status, 404);
}

// Each kind of item: added, stored whole, changed key by key, removed, each by its id alone.
TEST_F(ProjectVersions, ItemRoutesChangeOnlyTheirItem) {
    struct Case {
        std::string list;  // route under the project
        std::function<std::vector<std::string>(const Project&)> ids;
        std::string whole, patch, patchedKey, notFound;
    };
    auto idsOf = [](const auto& items) {
        std::vector<std::string> out;
        for (auto& i : items) out.push_back(i.id);
        return out;
    };
    const std::vector<Case> cases = {
        {"shots", [&](const Project& p) { return idsOf(p.shots); }, R"({"name":"Trois","duration":4})",
         R"({"prompt":"saute"})", "prompt", "SHOT_NOT_FOUND"},
        {"montage/clips", [&](const Project& p) { return idsOf(p.montage.clips); },
         R"({"path":"plans/x.mp4","duration":2})", R"({"trim":0.5})", "trim", "CLIP_NOT_FOUND"},
        {"montage/audio", [&](const Project& p) { return idsOf(p.montage.audio); },
         R"({"kind":"music","path":"audio/musique/m.mp3","volume":0.5})", R"({"fadeIn":1.5})", "fadeIn",
         "AUDIO_CLIP_NOT_FOUND"},
        {"characters", [&](const Project& p) { return idsOf(p.characters); }, R"({"name":"Léo"})",
         R"({"description":"grand"})", "description", "CHARACTER_NOT_FOUND"},
        {"sets", [&](const Project& p) { return idsOf(p.sets); }, R"({"name":"Salon"})", R"({"refs":["x.png"]})",
         "refs", "SET_NOT_FOUND"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.list);
        const std::string base = "/api/projects/film/" + c.list;
        const auto before = c.ids(stored());
        ASSERT_EQ(before.size(), c.list == "shots" ? 2u : 1u);

        // Added at the end, then after the first item; the reply is the stored item.
        auto added = send("POST", base, c.whole);
        ASSERT_EQ(added.status, 200) << added.body;
        std::string a = Body(added)["id"].Str();
        ASSERT_FALSE(a.empty());
        auto second = send("POST", base + "?after=" + before[0], c.whole);
        std::string b = Body(second)["id"].Str();
        ASSERT_NE(a, b);
        auto expected = before;
        expected.insert(expected.begin() + 1, b);
        expected.push_back(a);
        EXPECT_EQ(c.ids(stored()), expected);

        // PATCH changes the key it carries and leaves every other (the id of the path wins).
        Value item = Body(send("PATCH", base + "/" + a, c.patch));
        Value patch = *json::Parse(c.patch);
        EXPECT_EQ(item[c.patchedKey], patch[c.patchedKey]);
        EXPECT_EQ(item["id"].Str(), a);
        Value whole = *json::Parse(c.whole);
        for (auto& [k, v] : whole.Members()) EXPECT_EQ(item[k], v) << k;

        // PUT stores the item whole: what the body leaves out is gone; an unknown id is added.
        Value replaced = Body(send("PUT", base + "/" + a, R"({"id":"ignored"})"));
        EXPECT_EQ(replaced["id"].Str(), a);
        EXPECT_NE(replaced[c.patchedKey], patch[c.patchedKey]);
        EXPECT_EQ(send("PUT", base + "/chosen-id", c.whole).status, 200);
        EXPECT_EQ(c.ids(stored()).back(), "chosen-id");

        // DELETE removes that one; a second time it is not found, as is a PATCH of it.
        EXPECT_EQ(send("DELETE", base + "/" + a).status, 200);
        auto gone = send("DELETE", base + "/" + a);
        EXPECT_EQ(gone.status, 404);
        EXPECT_EQ(Body(gone)["error"]["code"].Str(), c.notFound);
        EXPECT_EQ(send("PATCH", base + "/" + a, c.patch).status, 404);
        EXPECT_EQ(send("PATCH", base + "/" + b, R"(["not an object"])").status, 400);
        EXPECT_EQ(send("PATCH", base + "/" + b, fmt::format(R"({{"{}":{{"x":1}}}})", c.patchedKey)).status, 400);
        expected = before;
        expected.insert(expected.begin() + 1, b);
        expected.push_back("chosen-id");
        EXPECT_EQ(c.ids(stored()), expected);
    }
    // An item's numbers keep the bounds of the whole-list routes.
    const std::string before = etag();
    auto trim = send("PATCH", "/api/projects/film/montage/clips/c1", R"({"trim":-1})");
    EXPECT_EQ(Body(trim)["error"]["code"].Str(), "NUMBER_OUT_OF_RANGE") << trim.body;
    EXPECT_EQ(send("POST", "/api/projects/film/montage/audio", R"({"kind":"sfx","volume":9})").status, 400);
    EXPECT_EQ(send("PUT", "/api/projects/film/shots/s9", R"({"duration":-2})").status, 400);
    EXPECT_EQ(etag(), before);
}

// "Use as start image" on a page whose copy predates a take: only the start image changes.
TEST_F(ProjectVersions, AnItemEditKeepsTheTakesAndSelectionThatLandedMeanwhile) {
    const Value page = Body(get("/api/projects/film"));
    ASSERT_TRUE(studio_->projects->Update("film", [](Project& p) -> Result<> {
        p.shots[1].takes.push_back(Take{.path = "plans/s2-a.mp4"});
        p.shots[1].selected = "plans/s2-a.mp4";
        return {};
    }));
    auto r = send("PATCH", "/api/projects/film/shots/s2",
                  R"({"startImage":"images-depart/b.png","takes":[],"selected":"plans/s2-a.mp4"})");
    ASSERT_EQ(r.status, 200) << r.body;
    Shot s2 = stored().shots[1];
    EXPECT_EQ(s2.startImage, "images-depart/b.png");
    EXPECT_EQ(s2.selected, "plans/s2-a.mp4");
    ASSERT_EQ(s2.takes.size(), 1u);  // a PATCH cannot set takes
    // PUT of the shot whole keeps the stored takes too, whatever the body says.
    Value shot = page["shots"][size_t{1}];
    shot.Set("takes", Value::MakeArray({Value::MakeObject({{"path", "plans/invented.mp4"}})}));
    ASSERT_EQ(send("PUT", "/api/projects/film/shots/s2", shot.Dump()).status, 200);
    ASSERT_EQ(stored().shots[1].takes.size(), 1u);
    EXPECT_EQ(stored().shots[1].takes[0].path, "plans/s2-a.mp4");
}

// A director edits one shot while another tab saves the whole list the way the interface does
// (If-Match, and on 409 the edit made again on the fresh copy): both sides' work is there.
TEST_F(ProjectVersions, AnItemEditRacingAWholeListSaveLosesNeither) {
    constexpr int kRounds = 25;
    std::jthread items([&] {
        for (int i = 1; i <= kRounds; ++i) {
            auto r = send("PATCH", "/api/projects/film/shots/s1", fmt::format(R"({{"prompt":"p{}"}})", i));
            EXPECT_EQ(r.status, 200) << r.body;
        }
    });
    int conflicts = 0;
    for (int i = 1; i <= kRounds; ++i) {
        for (;;) {
            auto page = get("/api/projects/film");
            Value shots = Body(page)["shots"];
            shots.Push(Value::MakeObject({{"id", fmt::format("n{}", i)}, {"name", "nouveau"}}));
            auto r = send("PUT", "/api/projects/film/shots", shots.Dump(), {"If-Match: " + page.Header("ETag")});
            if (r.status == 200) break;
            ASSERT_EQ(r.status, 409) << r.body;
            ++conflicts;
        }
    }
    items.join();
    Project p = stored();
    EXPECT_EQ(p.shots[0].prompt, fmt::format("p{}", kRounds));
    ASSERT_EQ(p.shots.size(), 2u + kRounds);
    for (int i = 1; i <= kRounds; ++i) EXPECT_EQ(p.shots[1 + i].id, fmt::format("n{}", i));
    EXPECT_EQ(p.shots[0].takes.size(), 1u);
    RecordProperty("conflicts", conflicts);
}

// The assistant's (and the MCP bridge's) whole-list edits given the version they read.
TEST_F(ProjectVersions, AssistantEditsGivenAStaleVersionWriteNothing) {
    auto read = [&] {
        auto r = send("POST", "/api/tools/get_project", R"({"project":"film"})");
        EXPECT_EQ(r.status, 200) << r.body;
        return json::Parse(Body(r)["result"].Str()).value_or(Value());
    };
    std::string version = read()["version"].Str();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ("\"" + version + "\"", etag());

    // A take lands and the director edits a clip: the version the model read is stale.
    ASSERT_EQ(send("PATCH", "/api/projects/film/montage/clips/c1", R"({"trim":1})").status, 200);
    struct Case {
        std::string tool, input;
    };
    for (auto& c : std::vector<Case>{{"set_timeline", R"("clips":[{"path":"plans/x.mp4","duration":2}])"},
                                     {"set_audio", R"("clips":[])"},
                                     {"update_bible", R"("characters":[])"}}) {
        SCOPED_TRACE(c.tool);
        const std::string before = etag();
        auto stale = send("POST", "/api/tools/" + c.tool,
                          fmt::format(R"({{"project":"film","version":"{}",{}}})", version, c.input));
        EXPECT_EQ(stale.status, 409) << stale.body;
        EXPECT_EQ(Body(stale)["error"]["code"].Str(), "VERSION_CONFLICT");
        EXPECT_EQ(etag(), before);
        std::string fresh = read()["version"].Str();
        auto ok = send("POST", "/api/tools/" + c.tool,
                       fmt::format(R"({{"project":"film","version":"{}",{}}})", fresh, c.input));
        EXPECT_EQ(ok.status, 200) << ok.body;
    }
    EXPECT_EQ(stored().montage.clips.size(), 1u);
    EXPECT_EQ(stored().montage.clips[0].path, "plans/x.mp4");
    EXPECT_TRUE(stored().characters.empty());
    // Without a version the edit applies to what is stored, as before.
    EXPECT_EQ(send("POST", "/api/tools/set_audio", R"({"project":"film","clips":[]})").status, 200);
}

}  // namespace
}  // namespace studio::api
