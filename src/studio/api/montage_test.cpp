// PUT /api/projects/{id}/montage and POST /api/projects/{id}/render through the whole handler,
// rendering with the real ffmpeg.
#include <gtest/gtest.h>

#include <chrono>

#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/core/json.h"
#include "studio/http/static_files.h"
#include "studio/jobs/jobs.h"
#include "studio/media/media_fixtures.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
namespace mt = mediatest;
using studio::testing::Reply;
using namespace std::chrono_literals;

// Gives each test its own project with a real one-second clip at plans/a.mp4. Requests go through
// the routes while studio_ reads the store and the jobs directly, so a test can compare the reply
// with what was really kept.
class MontageRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        // A failed creation throws, because dir_ and the URLs built by send both need a valid id_.
        auto created = studio_->projects->Create({.name = "Film"});
        if (!created) throw std::runtime_error(created.error().text);
        id_ = created->id;
        dir_ = *studio_->projects->Dir(id_);
        fs::create_directories(dir_ / "plans");
        mt::MakeVideo(dir_ / "plans/a.mp4", "testsrc2=s=160x90", 1);
    }
    // what follows the project id directly, so it starts with a slash. The project is always id_;
    // cases on an absent project call Json themselves.
    Reply send(const char* method, const std::string& what, const std::string& body) {
        return Json(method, "/api/projects/" + id_ + what, body);
    }

    std::string id_;
    fs::path dir_;
};

TEST_F(MontageRoutes, SaveReplacesTheMontageAndNamesNewClips) {
    // The key "Clips" is capitalised on purpose, as keys match without regard to case. The first
    // clip has no id and must receive one; the second brings "keep", which must survive.
    auto r = send("PUT", "/montage",
                  R"({"Clips": [{"path": "plans/a.mp4", "duration": 1}, {"id": "keep", "path": "plans/a.mp4"}],
                      "audio": [{"kind": "music", "path": "audio/musique/x.mp3", "volume": 0.5}],
                      "ducking": true, "loudness": -16, "width": 160, "height": 90, "fps": 25,
                      "outputName": "Spot", "languages": ["fr", "en"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    json::Value m = Body(r);
    // clips may refer into m, so it must not be read once m takes the second reply below.
    const auto& clips = m["clips"].Items();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_TRUE(clips[0]["id"].Str().starts_with("c")) << r.body;
    // The prefix alone isn't an id: something must follow the "c".
    EXPECT_GT(clips[0]["id"].Str().size(), 1u);
    EXPECT_EQ(clips[1]["id"].Str(), "keep");
    ASSERT_EQ(m["audio"].Items().size(), 1u);
    EXPECT_TRUE(m["audio"].Items()[0]["id"].Str().starts_with("a")) << r.body;
    EXPECT_EQ(m["fps"].Integer(), 25);

    auto stored = studio_->projects->Load(id_);
    ASSERT_TRUE(stored);
    // The generated id must be the stored one, or a client would hold an id that the next load
    // doesn't know.
    EXPECT_EQ(stored->montage.clips.at(0).id, clips[0]["id"].Str());
    EXPECT_EQ(stored->montage.languages, (std::vector<std::string>{"fr", "en"}));

    // A montage is replaced as a whole: what the body leaves out is gone.
    r = send("PUT", "/montage", R"({"width": 320})");
    ASSERT_EQ(r.status, 200) << r.body;
    m = Body(r);
    EXPECT_TRUE(m["clips"].Items().empty());
    // Dump checks the written form: an empty list has to appear as [], not as null.
    EXPECT_EQ(m["clips"].Dump(), "[]");
    EXPECT_EQ(m["audio"].Dump(), "[]");
    // The type is checked first, so the false below comes from a boolean present in the reply and
    // not from an absent key.
    EXPECT_TRUE(m["ducking"].IsBool());
    EXPECT_FALSE(m["ducking"].Boolean(true));
    stored = studio_->projects->Load(id_);
    EXPECT_TRUE(stored->montage.clips.empty());
    EXPECT_EQ(stored->montage.width, 320);

    struct Case {
        std::string project, body;
        int status;
        const char* code;
    };
    // An empty body is refused like broken JSON, while {} is a valid montage. The absent project
    // is therefore sent {}, which passes the parsing and reaches the project lookup.
    const Case cases[] = {
        {id_, "{", 400, "BODY_INVALID"},
        {id_, R"({"clips": 3})", 400, "BODY_INVALID"},
        {id_, "", 400, "BODY_INVALID"},
        {"absent", "{}", 404, "PROJECT_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        auto e = Json("PUT", "/api/projects/" + c.project + "/montage", c.body);
        EXPECT_EQ(e.status, c.status) << c.body;
        EXPECT_EQ(ErrorCode(e), c.code) << c.body;
    }
    // 320 comes from the last accepted save, so none of the refused bodies changed the project.
    EXPECT_EQ(studio_->projects->Load(id_)->montage.width, 320);
}

TEST_F(MontageRoutes, NumbersNoFilmUsesAreRefusedBeforeAnythingIsSavedOrStarted) {
    // The accepted state that the end of the test compares against. Its fps of 25, width of 160
    // and single clip differ from the refused values, so a partial save would show.
    auto before = send("PUT", "/montage", R"({"clips": [{"path": "plans/a.mp4", "duration": 1}], "width": 160,
                                              "height": 90, "fps": 25, "loudness": -16})");
    ASSERT_EQ(before.status, 200) << before.body;
    // A fragment without braces: each case adds the opening brace, its bad number and the end.
    const std::string clip = R"("clips": [{"path": "plans/a.mp4", "duration": 1}])";
    // Each row has one bad number and the field the error must name. Positions in a list count
    // from one: the second sound, with trim -5, is montage.audio[2]. 2147483647 still fits a
    // 32-bit int, so the range check has to refuse it, not the parser. Width 161 lies between 160
    // and 320, which are both accepted, so it is refused for being odd and not for its size.
    struct Case {
        const char* method;
        std::string what, body, field;
    } cases[] = {
        {"PUT", "/montage", "{" + clip + R"(, "fps": 100000})", "montage.fps"},
        {"PUT", "/montage", "{" + clip + R"(, "width": 2147483647, "height": 90})", "montage.width"},
        {"PUT", "/montage", "{" + clip + R"(, "width": 161, "height": 90})", "montage.width"},
        {"PUT", "/montage", "{" + clip + R"(, "width": 160, "height": 91})", "montage.height"},
        {"PUT", "/montage", "{" + clip + R"(, "loudness": -164})", "montage.loudness"},
        {"PUT", "/montage", R"({"clips": [{"path": "plans/a.mp4", "duration": 1, "trim": -1}]})",
         "montage.clips[1].trim"},
        {"PUT", "/montage", R"({"clips": [{"path": "plans/a.mp4", "duration": 7200}]})", "montage.clips[1].duration"},
        {"PUT", "/montage",
         R"({"audio": [{"kind": "sfx", "path": "a.wav"}, {"kind": "sfx", "path": "a.wav", "trim": -5}]})",
         "montage.audio[2].trim"},
        {"PUT", "/montage", R"({"audio": [{"kind": "sfx", "path": "a.wav", "at": -2}]})", "montage.audio[1].at"},
        {"PUT", "/montage", R"({"audio": [{"kind": "sfx", "path": "a.wav", "volume": 50}]})",
         "montage.audio[1].volume"},
        {"PUT", "/montage", R"({"audio": [{"kind": "sfx", "path": "a.wav", "fadeIn": -1}]})",
         "montage.audio[1].fadeIn"},
        {"POST", "/audio", R"({"kind": "sfx", "prompt": "pop", "seconds": -4})", "audio.seconds"},
        {"POST", "/images", R"({"prompt": "a cat", "width": 1081, "height": 1920})", "image.width"},
    };
    for (auto& c : cases) {
        auto r = send(c.method, c.what, c.body);
        EXPECT_EQ(r.status, 400) << c.body << ": " << r.body;
        EXPECT_EQ(ErrorCode(r), "NUMBER_OUT_OF_RANGE") << c.body << ": " << r.body;
        // The " (" after the field closes its name, so a longer field name can't match. The rest
        // of the message is left free.
        EXPECT_TRUE(Body(r)["error"]["message"].Str().starts_with("NUMBER_OUT_OF_RANGE:" + c.field + " ("))
            << c.body << ": " << r.body;
    }
    auto stored = studio_->projects->Load(id_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->montage.fps, 25);
    EXPECT_EQ(stored->montage.width, 160);
    EXPECT_EQ(stored->montage.clips.size(), 1u);
    // The audio and image rows would start jobs if their numbers were let through; the empty list
    // shows they were stopped before that.
    EXPECT_TRUE(studio_->jobs->List(id_, 10).empty());
}

// The order matters: the refusals run first, while the job list is still empty, and the later
// parts reuse the montage saved just before them.
TEST_F(MontageRoutes, RenderAnswersItsJobsOrTheRequestError) {
    struct Case {
        std::string project, montage, body;
        int status;
        const char* code;
    };
    // Left without its closing brace so that a case can add more keys before closing it.
    const std::string clip = R"({"clips": [{"path": "plans/a.mp4"}], "width": 160, "height": 90)";
    // The montage of each row is saved to id_, even when the render is asked of "absent". A
    // language code in capitals is refused, although the key naming it may be in capitals.
    const Case cases[] = {
        {id_, clip + "}", "{", 400, "BODY_INVALID"},
        {id_, clip + "}", R"({"preview": "yes"})", 400, "BODY_INVALID"},
        {"absent", clip + "}", "{}", 404, "PROJECT_NOT_FOUND"},
        {id_, "{}", "{}", 400, "TIMELINE_EMPTY"},
        {id_, clip + "}", R"({"lang": "FR"})", 400, "LANG_INVALID"},
        {id_, R"({"clips": [{"path": "plans/b.mp4"}]})", R"({"all": true})", 400, "CLIP_FILE_MISSING"},
        {id_, clip + R"(, "audio": [{"kind": "voice", "path": "audio/voix/v.wav"}]})", "{}", 400, "AUDIO_FILE_MISSING"},
    };
    for (const auto& c : cases) {
        // Saving accepts an empty timeline or a path with no file behind it; those errors only
        // appear when the render is asked for.
        ASSERT_EQ(send("PUT", "/montage", c.montage).status, 200);
        auto e = Json("POST", "/api/projects/" + c.project + "/render", c.body);
        EXPECT_EQ(e.status, c.status) << c.body << " " << e.body;
        EXPECT_EQ(ErrorCode(e), c.code) << c.body << " " << e.body;
    }
    EXPECT_TRUE(studio_->jobs->List("", 100).empty());

    // One job, keys matched without regard to case.
    ASSERT_EQ(send("PUT", "/montage", clip + R"(, "languages": ["fr", "en"]})").status, 200);
    auto one = send("POST", "/render", R"({"Preview": true, "LANG": "en"})");
    ASSERT_EQ(one.status, 202) << one.body;
    json::Value job = Body(one);
    EXPECT_EQ(job["type"].Str(), "preview");
    EXPECT_EQ(job["lane"].Str(), "cpu");
    // The clip sets no duration, so the 1 s is the length of the file made in SetUp.
    EXPECT_EQ(job["title"].Str(), "Aperçu du montage · EN · 1 s");

    // Every language: a list of jobs.
    auto all = send("POST", "/render", R"({"all": true})");
    ASSERT_EQ(all.status, 202) << all.body;
    // Held in a variable because jobs refers into it; a reference into a temporary would dangle.
    const json::Value list = Body(all);
    const auto& jobs = list.Items();
    ASSERT_EQ(jobs.size(), 2u) << all.body;
    // The jobs follow the order of the montage's languages, fr then en.
    EXPECT_EQ(jobs[0]["title"].Str(), "Rendu final · FR · 1 s");
    EXPECT_EQ(jobs[1]["title"].Str(), "Rendu final · EN · 1 s");

    // The 202 came before the work was done, so each job is waited for, up to 120 seconds, before
    // its output is looked for. Output paths are relative to the project's directory.
    for (const std::string& id : {job["id"].Str(), jobs[0]["id"].Str(), jobs[1]["id"].Str()}) {
        auto done = studio_->jobs->Wait(id, 120s);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, "done") << done->error;
        ASSERT_EQ(done->outputs.size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(dir_ / done->outputs[0])) << done->outputs[0];
    }
    EXPECT_TRUE(fs::is_regular_file(dir_ / "montage/apercu-en.mp4"));

    // A failing language answers its error; the languages before it were submitted and run.
    ASSERT_EQ(send("PUT", "/montage",
                   R"({"clips": [{"path": "plans/a.mp4", "alt": {"en": "plans/b.mp4"}}], "width": 160, "height": 90,
                       "languages": ["fr", "en"]})")
                  .status,
              200);
    // Earlier renders are still listed, so the check is on the difference. French uses plans/a.mp4
    // and is submitted; English uses the missing plans/b.mp4 and fails, which adds exactly one
    // job.
    size_t before = studio_->jobs->List("", 100).size();
    auto partial = send("POST", "/render", R"({"all": true, "preview": true})");
    EXPECT_EQ(partial.status, 400);
    EXPECT_EQ(ErrorCode(partial), "CLIP_FILE_MISSING");
    EXPECT_EQ(studio_->jobs->List("", 100).size(), before + 1);
}

TEST_F(MontageRoutes, SubtitlesGiveTheCuesOfOneLanguage) {
    fs::create_directories(dir_ / "audio/voix");
    // Two seconds of tone stand in for speech: only the length matters here, as it sets where a
    // cue ends.
    mt::MakeTone(dir_ / "audio/voix/fr.wav", 2);
    mt::MakeTone(dir_ / "audio/voix/en.wav", 2);
    // The text of a voice is read from the prompt kept with its media, so it's written there
    // directly instead of generating audio.
    ASSERT_TRUE(studio_->projects->Update(id_, [](Project& p) -> Result<> {
        p.media["audio/voix/fr.wav"].source["prompt"] = json::Value("Bonjour.");
        p.media["audio/voix/en.wav"].source["prompt"] = json::Value("Hello.");
        return {};
    }));
    // The override and the burning flag are kept by the save.
    auto saved = send("PUT", "/montage", R"({"clips": [{"path": "plans/a.mp4", "duration": 3}],
        "audio": [{"id": "a1", "kind": "voice", "path": "audio/voix/fr.wav", "at": 0.5, "lang": "fr"},
                  {"id": "a2", "kind": "voice", "path": "audio/voix/en.wav", "at": 2, "lang": "en",
                   "subtitle": "Hi <there> & welcome."}],
        "width": 160, "height": 90, "languages": ["fr", "en"], "burnSubtitles": true})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Body(saved)["audio"][1]["subtitle"].Str(), "Hi <there> & welcome.");
    EXPECT_TRUE(Body(saved)["burnSubtitles"].Boolean());
    EXPECT_EQ(studio_->projects->Load(id_)->montage.audio.at(1).subtitle, "Hi <there> & welcome.");

    // With no lang the first language, fr, is used, and its cue runs from 0.5 to 0.5 + 2 = 2.5.
    // The English voice would end at 2 + 2 = 4 but is cut at 3, where the only clip ends. Its cue
    // shows the override while scripts keeps the prompt "Hello.". A well-formed language without
    // voices gives empty lists, not an error.
    struct Case {
        std::string query;
        int status;
        std::string body;  // the reply, or the error code
    } cases[] = {
        {"", 200,
         R"({"lang":"fr","cues":[{"start":0.5,"end":2.5,"text":"Bonjour.","clips":["a1"]}],"scripts":{"a1":"Bonjour."}})"},
        {"?lang=en", 200,
         R"({"lang":"en","cues":[{"start":2,"end":3,"text":"Hi \u003cthere\u003e \u0026 welcome.","clips":["a2"]}],)"
         R"("scripts":{"a2":"Hello."}})"},
        {"?lang=es", 200, R"({"lang":"es","cues":[],"scripts":{}})"},
        {"?lang=FR", 400, "LANG_INVALID"},
    };
    for (const auto& c : cases) {
        auto r = Get("/api/projects/" + id_ + "/subtitles" + c.query);
        EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
        // A successful reply ends with a newline that the table leaves out, so it's added here; an
        // error row compares only the code.
        EXPECT_EQ(c.status == 200 ? r.body : ErrorCode(r), c.status == 200 ? c.body + "\n" : c.body) << c.query;
    }
    EXPECT_EQ(ErrorCode(Get("/api/projects/absent/subtitles")), "PROJECT_NOT_FOUND");

    // An empty timeline shows nothing; a broken one says why.
    ASSERT_EQ(send("PUT", "/montage", R"({"audio": [{"kind": "voice", "path": "audio/voix/fr.wav"}]})").status, 200);
    auto empty = Get("/api/projects/" + id_ + "/subtitles");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(Body(empty)["cues"].Dump(), "[]");
    // The save succeeds with a missing clip file; the error comes when the subtitles are read.
    ASSERT_EQ(send("PUT", "/montage", R"({"clips": [{"path": "plans/gone.mp4"}]})").status, 200);
    EXPECT_EQ(ErrorCode(Get("/api/projects/" + id_ + "/subtitles")), "CLIP_FILE_MISSING");

    // The preview's track is served as WebVTT.
    fs::create_directories(dir_ / "montage");
    // Written by hand because only the content type is tested, so no render is needed.
    mt::WriteText(dir_ / "montage/apercu.vtt", "WEBVTT\n\n");
    auto track = Get("/api/projects/" + id_ + "/file?path=montage/apercu.vtt");
    EXPECT_EQ(track.status, 200);
    EXPECT_EQ(track.Header("Content-Type"), "text/vtt; charset=utf-8");
}

// A project can use a voice kept by its parent: a path starting with espace/ is looked up in the
// parent's files, and so is its prompt.
TEST_F(MontageRoutes, SubtitlesListAVoiceOfTheEspace) {
    auto espace = studio_->projects->Create({.name = "Marque", .kind = "espace"});
    ASSERT_TRUE(espace) << espace.error().text;
    // Without this link the espace/ path of the montage would have no project to lead to.
    ASSERT_TRUE(studio_->projects->Update(id_, [&](Project& p) -> Result<> {
        p.parent = espace->id;
        return {};
    }));
    const fs::path brand = *studio_->projects->Dir(espace->id);
    fs::create_directories(brand / "audio/voix");
    mt::MakeTone(brand / "audio/voix/signature.wav", 2);
    // The parent keys its media without the prefix: audio/voix/signature.wav here is
    // espace/audio/voix/signature.wav in the child's montage.
    ASSERT_TRUE(studio_->projects->Update(espace->id, [](Project& p) -> Result<> {
        p.media["audio/voix/signature.wav"].source["prompt"] = json::Value("Notre marque.");
        return {};
    }));
    ASSERT_EQ(send("PUT", "/montage", R"({"clips": [{"path": "plans/a.mp4", "duration": 3}],
        "audio": [{"id": "a1", "kind": "voice", "path": "espace/audio/voix/signature.wav", "at": 0.5}],
        "width": 160, "height": 90})")
                  .status,
              200);
    auto r = Get("/api/projects/" + id_ + "/subtitles");
    EXPECT_EQ(r.status, 200);
    // The montage names no language, so lang is empty and the voice, which has none either, is
    // included. The newline is an ordinary literal because a raw string would keep the backslash
    // as text.
    EXPECT_EQ(r.body, R"({"lang":"","cues":[{"start":0.5,"end":2.5,"text":"Notre marque.","clips":["a1"]}],)"
                      R"("scripts":{"a1":"Notre marque."}})"
                      "\n");
}

}  // namespace
}  // namespace studio::api
