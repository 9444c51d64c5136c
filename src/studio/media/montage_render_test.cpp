// Renders of small montages by the real ffmpeg: what the files hold, what the cache keeps, what a
// cancelled or concurrent render leaves, and the errors found before any job is submitted.
#include "studio/media/montage_render.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "studio/media/montage_fixture.h"
#include "studio/media/segment.h"
#include "studio/media/timeline.h"

namespace studio {
namespace {

namespace mt = mediatest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries of a folder by name, with their modification times.
std::map<std::string, fs::file_time_type> entries(const fs::path& dir) {
    std::map<std::string, fs::file_time_type> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename()] = e.last_write_time();
    return out;
}

// Every file under the project whose name marks it as some job's scratch.
std::vector<std::string> scratch(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        std::string n = e.path().filename();
        if (n.find(".tmp.") != std::string::npos || n.find(".part.") != std::string::npos || n.starts_with("concat-"))
            out.push_back(e.path().lexically_relative(folder));
    }
    return out;
}

class MontageRender : public mt::MontageSandbox {
protected:
    // Two languages; clip 4 is French only, clip 5 has an English replacement; one voice per
    // language, a ducked music bed and an effect.
    void twoLanguages() {
        place("still.png", "images-depart/still.png");
        place("wide.mp4", "references/videos/wide.mp4");
        place("take.mp4", "plans/take.mp4");
        place("red.mp4", "plans/red.mp4");
        place("voice-fr.wav", "audio/voix/fr.wav");
        place("voice-en.wav", "audio/voix/en.wav");
        place("music.mp3", "audio/musique/bed.mp3");
        place("sfx.wav", "audio/bruitages/pop.wav");
        Montage m{.Clips = {{.ID = "c1", .Path = "images-depart/still.png", .Duration = 1},
                            {.ID = "c2", .Path = "references/videos/wide.mp4", .Trim = 0.5},
                            {.ID = "c3", .ShotID = "s1", .Duration = 1.2},
                            {.ID = "c4", .Path = "plans/take.mp4", .Duration = 0.8, .Trim = 1, .Lang = "fr"},
                            {.ID = "c5", .Path = "plans/take.mp4", .Duration = 1, .Alt = {{"en", "plans/red.mp4"}}}},
                  .Audio = {{.ID = "a1", .Kind = "voice", .Path = "audio/voix/fr.wav", .At = 0.5, .Volume = 1, .Lang = "fr"},
                            {.ID = "a2", .Kind = "voice", .Path = "audio/voix/en.wav", .At = 0.5, .Volume = 1, .Lang = "en"},
                            {.ID = "a3", .Kind = "music", .Path = "audio/musique/bed.mp3", .Volume = 0.5, .FadeIn = 0.5,
                             .FadeOut = 1},
                            {.ID = "a4", .Kind = "sfx", .Path = "audio/bruitages/pop.wav", .At = 2, .Volume = 0.8}},
                  .Ducking = true,
                  .Loudness = -16,
                  .Width = 360,
                  .Height = 640,
                  .FPS = 25,
                  .OutputName = "Spot été",
                  .Languages = {"fr", "en"}};
        setMontage(m, {Shot{.ID = "s1", .Takes = {{.Path = "plans/take.mp4"}}, .Selected = "plans/take.mp4"}});
    }
    // One clip, no sound.
    void oneClip(int width = 360, int height = 640) {
        place("take.mp4", "plans/take.mp4");
        setMontage(Montage{.Clips = {{.ID = "c1", .Path = "plans/take.mp4", .Duration = 1.5}},
                           .Width = width, .Height = height, .FPS = 25});
    }
    size_t segmentEncodes() const {
        size_t n = 0;
        for (auto& c : calls("ffmpeg")) n += c.find(".part.mp4") != std::string::npos;
        return n;
    }
};

TEST_F(MontageRender, FinalExportsOfTwoLanguages) {
    twoLanguages();
    spy("ffmpeg");
    RenderBatch batch = RenderAll(*store_, *jobs_, id_, false);
    ASSERT_FALSE(batch.error) << batch.error->text;
    ASSERT_EQ(batch.jobs.size(), 2u);
    EXPECT_EQ(batch.jobs[0].Title, "Rendu final · FR · 5 s");
    EXPECT_EQ(batch.jobs[1].Title, "Rendu final · EN · 4 s");
    for (auto& j : batch.jobs) {
        EXPECT_EQ(j.Lane, "cpu");
        EXPECT_EQ(j.Type, "render");
        EXPECT_EQ(j.Project, id_);
    }
    Job fr = finish(batch.jobs[0]), en = finish(batch.jobs[1]);
    ASSERT_EQ(fr.Status, "done") << fr.Error;
    ASSERT_EQ(en.Status, "done") << en.Error;
    EXPECT_EQ(fr.Progress, 1);
    EXPECT_TRUE(fr.Detail.starts_with("Assemblage ")) << fr.Detail;
    ASSERT_EQ(fr.Outputs.size(), 1u);
    ASSERT_EQ(en.Outputs.size(), 1u);
    EXPECT_TRUE(std::regex_match(fr.Outputs[0], std::regex(R"(exports/fr/spot-ete-fr-\d{8}-\d{4}\.mp4)"))) << fr.Outputs[0];
    EXPECT_TRUE(std::regex_match(en.Outputs[0], std::regex(R"(exports/en/spot-ete-en-\d{8}-\d{4}\.mp4)"))) << en.Outputs[0];

    struct Want {
        const Job& job;
        double duration;
    };
    for (auto [job, duration] : {Want{fr, 5.0}, Want{en, 4.2}}) {
        mt::Probed p = mt::probe(folder_ / job.Outputs[0]);
        EXPECT_NEAR(p.duration, duration, 0.1) << job.Outputs[0];
        EXPECT_EQ(p.width, 360);
        EXPECT_EQ(p.height, 640);
        EXPECT_EQ(p.rate, "25/1");
        EXPECT_EQ(p.audio, "aac");
    }
    mt::Loudness l = mt::loudnessOf(folder_ / fr.Outputs[0]);
    EXPECT_NEAR(l.integrated, -16, 1.5);
    EXPECT_LE(l.truePeak, -1.0);

    // fr: five segments; en: four, of which three are shared and one is the replacement.
    EXPECT_EQ(entries(segmentsDir()).size(), 6u);
    EXPECT_EQ(segmentEncodes(), 6u);
    EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
    for (auto& c : calls("ffmpeg")) {
        if (c.find("still.png") != std::string::npos) {
            EXPECT_NE(c.find("-y -loop 1 "), std::string::npos) << c;
        }
        if (c.find("wide.mp4") != std::string::npos) {
            EXPECT_NE(c.find("-y -ss 0.500 "), std::string::npos) << c;
        }
    }

    // Again, unchanged: a new dated file from the cached segments, which stay as they were.
    auto before = entries(segmentsDir());
    auto again = RenderMontage(*store_, *jobs_, id_, false, "fr");
    ASSERT_TRUE(again) << again.error().text;
    Job second = finish(*again);
    ASSERT_EQ(second.Status, "done") << second.Error;
    EXPECT_NE(second.Outputs.at(0), fr.Outputs[0]);  // claimed the same minute: "-2"
    EXPECT_EQ(entries(segmentsDir()), before);
    EXPECT_EQ(segmentEncodes(), 6u);
    EXPECT_NEAR(mt::probe(folder_ / second.Outputs[0]).duration, 5.0, 0.1);
    EXPECT_TRUE(fs::exists(folder_ / fr.Outputs[0]));
}

TEST_F(MontageRender, PreviewIsHalfSizeWithoutSuffixAndReplacesItself) {
    // No languages, rendered as "en": the English clips and replacement, an output without suffix.
    twoLanguages();
    auto r = store_->Update(id_, [](Project& p) -> Result<> {
        p.Montage.Languages.clear();
        p.Montage.Width = 0;  // the default 1080 x 1920, so the preview is 540 x 960 at 25 fps
        return {};
    });
    ASSERT_TRUE(r);
    auto job = RenderMontage(*store_, *jobs_, id_, true, "en");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->Type, "preview");
    EXPECT_EQ(job->Title, "Aperçu du montage · 4 s");
    Job done = finish(*job);
    ASSERT_EQ(done.Status, "done") << done.Error;
    ASSERT_EQ(done.Outputs, std::vector<std::string>{"montage/apercu.mp4"});
    mt::Probed p = mt::probe(folder_ / "montage/apercu.mp4");
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(540, 960));
    EXPECT_NEAR(p.duration, 4.2, 0.1);
    EXPECT_EQ(p.audio, "aac");
    // The preview's sound is not normalised.
    for (auto& c : calls("ffmpeg")) EXPECT_EQ(c.find("loudnorm"), std::string::npos);

    auto first = fs::last_write_time(folder_ / "montage/apercu.mp4");
    Job again = finish(*RenderMontage(*store_, *jobs_, id_, true, "en"));
    ASSERT_EQ(again.Status, "done") << again.Error;
    EXPECT_EQ(again.Outputs, std::vector<std::string>{"montage/apercu.mp4"});
    EXPECT_GT(fs::last_write_time(folder_ / "montage/apercu.mp4"), first);
    EXPECT_EQ(entries(folder_ / "montage").size(), 1u);
}

TEST_F(MontageRender, WithoutSoundTheFileIsSilentAndAsLongAsItsSegments) {
    oneClip();
    Job done = finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
    ASSERT_EQ(done.Status, "done") << done.Error;
    mt::Probed p = mt::probe(folder_ / done.Outputs.at(0));
    EXPECT_EQ(p.audio, "");
    EXPECT_NEAR(p.duration, 1.5, 0.05);
    EXPECT_TRUE(std::regex_match(done.Outputs[0], std::regex(R"(exports/atelier-\d{8}-\d{4}\.mp4)"))) << done.Outputs[0];
}

TEST_F(MontageRender, TwoPreviewsOfOneLanguageAtOnceBothSucceed) {
    twoLanguages();
    auto a = RenderMontage(*store_, *jobs_, id_, true, "fr");
    auto b = RenderMontage(*store_, *jobs_, id_, true, "fr");
    ASSERT_TRUE(a && b);
    Job da = finish(*a), db = finish(*b);
    EXPECT_EQ(da.Status, "done") << da.Error;
    EXPECT_EQ(db.Status, "done") << db.Error;
    EXPECT_NEAR(mt::probe(folder_ / "montage/apercu-fr.mp4").duration, 5.0, 0.1);
    EXPECT_EQ(entries(segmentsDir()).size(), 5u);
    EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
}

// An ffmpeg that does the assembly, then hangs before exiting, so the job is cancelled with its
// temporary output written.
void hangAfterAssembly(const fs::path& home, const fs::path& marker) {
    fs::path bin = home / ".local" / "bin";
    fs::create_directories(bin);
    mt::writeText(bin / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *concat*) '" + mt::realTool("ffmpeg") +
                                      "' \"$@\"; touch '" + marker.string() + "'; exec sleep 60;; esac\nexec '" +
                                      mt::realTool("ffmpeg") + "' \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
}

TEST_F(MontageRender, CancelledRendersLeaveThePreviousFilesAndNoScratch) {
    twoLanguages();
    Job first = finish(*RenderMontage(*store_, *jobs_, id_, true, "fr"));
    ASSERT_EQ(first.Status, "done") << first.Error;
    const fs::path preview = folder_ / "montage/apercu-fr.mp4";
    auto kept = fs::last_write_time(preview);
    auto size = fs::file_size(preview);

    const fs::path marker = dir_ / "assembled";
    hangAfterAssembly(dir_, marker);
    for (bool isPreview : {true, false}) {
        fs::remove(marker);
        auto job = RenderMontage(*store_, *jobs_, id_, isPreview, "fr");
        ASSERT_TRUE(job) << job.error().text;
        for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(marker));
        ASSERT_TRUE(jobs_->Cancel(job->ID));
        Job done = finish(*job, 30s);
        EXPECT_EQ(done.Status, "cancelled");
        EXPECT_TRUE(done.Outputs.empty());
        EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
    }
    EXPECT_EQ(fs::last_write_time(preview), kept);
    EXPECT_EQ(fs::file_size(preview), size);
    EXPECT_TRUE(entries(folder_ / "exports" / "fr").empty());  // the claimed name is given back
}

TEST_F(MontageRender, CancelledWhileEncodingSegments) {
    oneClip();
    fs::path bin = dir_ / ".local" / "bin";
    fs::create_directories(bin);
    const fs::path marker = dir_ / "encoding";
    mt::writeText(bin / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *.part.mp4*) '" + mt::realTool("ffmpeg") +
                                      "' \"$@\"; touch '" + marker.string() + "'; exec sleep 60;; esac\nexec '" +
                                      mt::realTool("ffmpeg") + "' \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    auto job = RenderMontage(*store_, *jobs_, id_, true, "");
    ASSERT_TRUE(job);
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(jobs_->Cancel(job->ID));
    EXPECT_EQ(finish(*job, 30s).Status, "cancelled");
    EXPECT_TRUE(entries(segmentsDir()).empty());  // the partial segment is gone, none appears complete
    EXPECT_FALSE(fs::exists(folder_ / "montage/apercu.mp4"));
}

TEST_F(MontageRender, ErrorsBeforeAnyJob) {
    place("take.mp4", "plans/take.mp4");
    place("voice-fr.wav", "audio/voix/fr.wav");
    mt::writeText(folder_ / "plans/junk.mp4", "not a video");
    const TimelineClip take{.ID = "c", .Path = "plans/take.mp4"};
    struct Case {
        const char* want;
        Montage montage;
        std::string lang;
        std::vector<Shot> shots = {};
    };
    const Case cases[] = {
        {"LANG_INVALID", {.Clips = {take}}, "PT"},
        {"LANG_INVALID", {.Clips = {take}}, "fr_FR"},
        {"LANG_INVALID", {.Clips = {take}, .Languages = {"Français"}}, ""},
        {"TIMELINE_EMPTY", {}, ""},
        {"TIMELINE_EMPTY", {.Clips = {{.ID = "c", .Path = "plans/take.mp4", .Lang = "en"}}}, "fr"},
        {"CLIP_WITHOUT_TAKE:2",
         {.Clips = {{.ID = "c", .Path = "plans/take.mp4", .Lang = "en"}, {.ID = "d", .ShotID = "s1"}}}, "fr",
         {Shot{.ID = "s1"}}},
        {"CLIP_WITHOUT_TAKE:1", {.Clips = {{.ID = "c", .ShotID = "nope"}}}, ""},
        {"CLIP_FILE_MISSING:plans/absent.mp4", {.Clips = {take, {.ID = "d", .Path = "plans/absent.mp4"}}}, ""},
        {"CLIP_FILE_MISSING:plans/red.mp4",
         {.Clips = {{.ID = "c", .Path = "plans/take.mp4", .Alt = {{"en", "plans/red.mp4"}}}}}, "en"},
        {"CLIP_DURATION_INVALID:2", {.Clips = {take, {.ID = "d", .Path = "plans/take.mp4", .Trim = 5}}}, ""},
        {"CLIP_DURATION_INVALID:1", {.Clips = {{.ID = "d", .Path = "plans/junk.mp4", .Duration = -1}}}, ""},
        {"PATH_INVALID", {.Clips = {{.ID = "c", .Path = "espace/plans/take.mp4"}}}, ""},
        {"AUDIO_FILE_MISSING:audio/voix/absent.wav",
         {.Clips = {take}, .Audio = {{.ID = "a", .Kind = "voice", .Path = "audio/voix/absent.wav"}}}, ""},
        {"PATH_INVALID", {.Clips = {take}, .Audio = {{.ID = "a", .Kind = "voice", .Path = "espace/audio/x.wav"}}}, ""},
    };
    for (const auto& c : cases) {
        setMontage(c.montage, c.shots);
        for (bool preview : {true, false}) {
            auto job = RenderMontage(*store_, *jobs_, id_, preview, c.lang);
            ASSERT_FALSE(job) << c.want;
            EXPECT_EQ(job.error().text, c.want);
        }
    }
    EXPECT_EQ(RenderMontage(*store_, *jobs_, "absent", false, "").error().text, "PROJECT_NOT_FOUND");
    EXPECT_EQ(RenderAll(*store_, *jobs_, "absent", false).error->text, "PROJECT_NOT_FOUND");
    EXPECT_TRUE(jobs_->List("", 100).empty());
    EXPECT_TRUE(entries(folder_ / "exports").empty());

    setMontage({.Clips = {take}});
    hideTools();
    EXPECT_EQ(RenderMontage(*store_, *jobs_, id_, false, "").error().text, "FFMPEG_MISSING");
}

TEST_F(MontageRender, RenderAllStopsAtTheFirstFailingLanguage) {
    place("take.mp4", "plans/take.mp4");
    // en's replacement is missing: fr is submitted, en is the error.
    setMontage({.Clips = {{.ID = "c", .Path = "plans/take.mp4", .Duration = 0.5, .Alt = {{"en", "plans/absent.mp4"}}}},
                .Width = 160, .Height = 90, .Languages = {"fr", "en", "de"}});
    RenderBatch b = RenderAll(*store_, *jobs_, id_, true);
    ASSERT_EQ(b.jobs.size(), 1u);
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->text, "CLIP_FILE_MISSING:plans/absent.mp4");
    EXPECT_EQ(finish(b.jobs[0]).Status, "done");
    EXPECT_TRUE(fs::exists(folder_ / "montage/apercu-fr.mp4"));
}

TEST_F(MontageRender, TimelineOfALanguage) {
    twoLanguages();
    place("still.png", "images-depart/still.png");
    auto r = store_->Update(id_, [](Project& p) -> Result<> {
        p.Montage.Clips[0].Duration = 0;  // a still without duration: 3 s
        return {};
    });
    ASSERT_TRUE(r);
    struct Case {
        const char* lang;
        std::vector<std::string> sources;
        double total;
    };
    const Case cases[] = {
        {"fr", {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/take.mp4", "plans/take.mp4"}, 7},
        {"en", {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/red.mp4"}, 6.2},
        {"", {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/take.mp4", "plans/take.mp4"}, 7},
    };
    for (const auto& c : cases) {
        auto t = ResolveTimeline(*store_, c.lang, *store_->Load(id_));
        ASSERT_TRUE(t) << t.error().text;
        std::vector<std::string> got;
        for (auto& clip : t->clips) got.push_back(clip.path.lexically_relative(folder_));
        EXPECT_EQ(got, c.sources) << c.lang;
        EXPECT_NEAR(t->total, c.total, 0.05) << c.lang;
        EXPECT_TRUE(t->clips[0].image);
        EXPECT_EQ(t->clips[0].duration, 3);
        EXPECT_FALSE(t->clips[1].image);
        EXPECT_NEAR(t->clips[1].duration, 1.0, 0.05);  // 1.5 s measured, less the 0.5 s trim
        EXPECT_EQ(t->clips[1].trim, 0.5);
    }
}

TEST(MontageLanguage, Codes) {
    struct Case {
        const char* lang;
        bool ok;
    };
    const Case cases[] = {{"fr", true},  {"pt-BR", true}, {"ast", true},   {"PT", false}, {"fr_FR", false},
                          {"f", false},  {"frfr", false}, {"pt-br", false}, {"pt-BRA", false}, {"", false}};
    for (auto [lang, ok] : cases) EXPECT_EQ(IsLanguageCode(lang), ok) << lang;
}

TEST(MontageJoinList, QuotesAreEscapedForTheConcatReader) {
    EXPECT_EQ(JoinLine("/p/l'atelier/a.mp4"), "file '/p/l'\\''atelier/a.mp4'\n");
    EXPECT_EQ(JoinLine("/p/a.mp4"), "file '/p/a.mp4'\n");
}

TEST(MontageProgress, AssemblyParser) {
    ProgressParser p = FFParser(10);
    auto step = p("frame=  250 fps=0.0 q=-1.0 size=     256kB time=00:00:05.00 bitrate= 419.4kbits/s speed=10x");
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->fraction, 0.5);
    EXPECT_EQ(step->detail, "5 / 10 s");
    step = p("size=1kB time=00:01:02.5 bitrate=1");
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->fraction, 1);
    EXPECT_EQ(step->detail, "62 / 10 s");
    EXPECT_FALSE(p("Press [q] to stop"));
    EXPECT_FALSE(FFParser(0)("time=00:00:01.00"));
}

TEST(MontageWorkers, BoundedByWorkCoresAndMemory) {
    constexpr uint64_t GB = 1ull << 30;
    struct Case {
        size_t missing;
        unsigned cores;
        uint64_t mem;
        int width, height;
        size_t want;
    };
    const Case cases[] = {
        {0, 15, 16 * GB, 1080, 1920, 0},  // nothing to encode
        {13, 15, 16 * GB, 1080, 1920, 2}, // full size: two encodes fill the memory budget
        {13, 15, 16 * GB, 540, 960, 4},   // previews: by the cores
        {3, 15, 16 * GB, 540, 960, 3},    // never more than the work
        {13, 2, 16 * GB, 540, 960, 1},    // two cores: one encode beside the sound
        {13, 6, 16 * GB, 540, 960, 2},
        {13, 64, 64 * GB, 540, 960, 4},
        {13, 15, GB / 2, 1080, 1920, 1},  // little memory left: one at a time
        {13, 15, GB / 2, 540, 960, 1},
        {13, 15, 0, 540, 960, 4},         // memory unknown: the budget alone
    };
    for (auto [missing, cores, mem, w, h, want] : cases)
        EXPECT_EQ(SegmentWorkers(missing, cores, mem, w, h), want) << missing << " " << cores << " " << mem << " " << w;
}

}  // namespace
}  // namespace studio
