// Renders of small montages by the real ffmpeg: what the files hold, what the cache keeps, what a
// cancelled or concurrent render leaves, and the errors found before any job is submitted.
#include "studio/media/montage_render.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <fstream>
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
    // A folder that does not exist yields an empty map instead of an exception, because the
    // iterator reports into ec. Checks on exports or segments that expect nothing therefore pass
    // both for an empty folder and for one never created.
    for (auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename()] = e.last_write_time();
    return out;
}

// Every file under the project whose name marks it as some job's scratch.
std::vector<std::string> scratch(const fs::path& folder) {
    // Gathers paths relative to the project, so a failed check names the leftover directly.
    // Callers print element 0 in the failure message; gtest evaluates that message only when the
    // check fails, so an empty list is never indexed.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        std::string n = e.path().filename();
        // The three infixes match anywhere in a name, while "concat-" and "graph-" count only at
        // its start. A new kind of temporary name must be added here, or the tests that expect no
        // leftovers stop noticing it.
        if (n.find(".tmp.") != std::string::npos || n.find(".part.") != std::string::npos ||
            n.find("~scratch-") != std::string::npos || n.starts_with("concat-") || n.starts_with("graph-"))
            out.push_back(e.path().lexically_relative(folder));
    }
    return out;
}

// Fixture for the renders: a test picks one of the two montages below, submits jobs through the
// sandbox's store and job runner, then inspects the project folder. Lengths, segment counts and
// titles expected in the tests are derived from these montages, so changing a clip here means
// recomputing them.
class MontageRender : public mt::MontageSandbox {
  protected:
    // Two languages; clip 4 is French only, clip 5 has an English replacement; one voice per
    // language, a ducked music bed and an effect.
    void TwoLanguages() {
        Place("still.png", "images-depart/still.png");
        Place("wide.mp4", "references/videos/wide.mp4");
        Place("take.mp4", "plans/take.mp4");
        Place("red.mp4", "plans/red.mp4");
        Place("voice-fr.wav", "audio/voix/fr.wav");
        Place("voice-en.wav", "audio/voix/en.wav");
        Place("music.mp3", "audio/musique/bed.mp3");
        Place("sfx.wav", "audio/bruitages/pop.wav");
        // Clip lengths add up per language. c2 has no duration and runs from its trim to the end
        // of its 1.5 s source, so 1.0 s. French takes all five: 1 + 1 + 1.2 + 0.8 + 1 = 5.0 s.
        // English drops c4: 1 + 1 + 1.2 + 1 = 4.2 s.
        Montage m{
            .clips = {{.id = "c1", .path = "images-depart/still.png", .duration = 1},
                      {.id = "c2", .path = "references/videos/wide.mp4", .trim = 0.5},
                      {.id = "c3", .shotId = "s1", .duration = 1.2},
                      {.id = "c4", .path = "plans/take.mp4", .duration = 0.8, .trim = 1, .lang = "fr"},
                      {.id = "c5", .path = "plans/take.mp4", .duration = 1, .alt = {{"en", "plans/red.mp4"}}}},
            .audio = {{.id = "a1", .kind = "voice", .path = "audio/voix/fr.wav", .at = 0.5, .volume = 1, .lang = "fr"},
                      {.id = "a2", .kind = "voice", .path = "audio/voix/en.wav", .at = 0.5, .volume = 1, .lang = "en"},
                      {.id = "a3",
                       .kind = "music",
                       .path = "audio/musique/bed.mp3",
                       .volume = 0.5,
                       .fadeIn = 0.5,
                       .fadeOut = 1},
                      {.id = "a4", .kind = "sfx", .path = "audio/bruitages/pop.wav", .at = 2, .volume = 0.8}},
            .ducking = true,
            .loudness = -16,
            .width = 360,
            .height = 640,
            .fps = 25,
            .outputName = "Spot été",
            .languages = {"fr", "en"}};
        // c3 names a shot instead of a path, so it resolves to the take selected here. That is the
        // same file c4 and c5 use, yet the three differ in trim or duration and so remain three
        // distinct segments.
        SetMontage(m, {Shot{.id = "s1", .takes = {{.path = "plans/take.mp4"}}, .selected = "plans/take.mp4"}});
    }
    // One clip, no sound.
    void OneClip(int width = 360, int height = 640) {
        Place("take.mp4", "plans/take.mp4");
        // No languages are listed, so the outputs of this montage carry no language suffix. The
        // size is a parameter because a different one forces a new segment for the same clip.
        SetMontage(Montage{.clips = {{.id = "c1", .path = "plans/take.mp4", .duration = 1.5}},
                           .width = width,
                           .height = height,
                           .fps = 25});
    }
    size_t SegmentEncodes() const {
        size_t n = 0;
        // A call counts when it both limits its frame count and names the segment folder; either
        // sign alone is not enough, which keeps other ffmpeg runs out of the total. The comparison
        // yields a bool that adds 0 or 1.
        for (auto& c : Calls("ffmpeg"))
            n += c.find(" -frames:v ") != std::string::npos && c.find(SegmentFolder().string()) != std::string::npos;
        return n;
    }
};

// Follows two final exports from submission to the finished files, then renders French once more
// to show that the cache is reused and that the second way of mixing the sound gives the same
// result.
TEST_F(MontageRender, FinalExportsOfTwoLanguages) {
    TwoLanguages();
    Spy("ffmpeg");
    RenderBatch batch = RenderAll(*store_, *jobs_, id_, false);
    ASSERT_FALSE(batch.error) << batch.error->text;
    ASSERT_EQ(batch.jobs.size(), 2u);
    EXPECT_EQ(batch.jobs[0].title, "Rendu final · FR · 5 s");
    // The title shows whole seconds: the English film lasts 4.2 s and reads "4 s".
    EXPECT_EQ(batch.jobs[1].title, "Rendu final · EN · 4 s");
    for (auto& j : batch.jobs) {
        EXPECT_EQ(j.lane, "cpu");
        EXPECT_EQ(j.type, "render");
        EXPECT_EQ(j.project, id_);
    }
    Job fr = Finish(batch.jobs[0]), en = Finish(batch.jobs[1]);
    ASSERT_EQ(fr.status, "done") << fr.error;
    ASSERT_EQ(en.status, "done") << en.error;
    EXPECT_EQ(fr.progress, 1);
    // The detail left on a finished job is that of its last stage, the assembly, not of the
    // segment encodes before it.
    EXPECT_TRUE(fr.detail.starts_with("Assemblage ")) << fr.detail;
    ASSERT_EQ(fr.outputs.size(), 1u);
    ASSERT_EQ(en.outputs.size(), 1u);
    // "Spot été" becomes the slug "spot-ete", without accent, space or capital. The language
    // appears twice, as the subfolder and as the suffix, followed by eight digits of date and four
    // of time.
    EXPECT_TRUE(std::regex_match(fr.outputs[0], std::regex(R"(exports/fr/spot-ete-fr-\d{8}-\d{4}\.mp4)")))
        << fr.outputs[0];
    EXPECT_TRUE(std::regex_match(en.outputs[0], std::regex(R"(exports/en/spot-ete-en-\d{8}-\d{4}\.mp4)")))
        << en.outputs[0];

    // Holds the job by reference, so the jobs must outlive the loop; fr and en are locals of the
    // test and do.
    struct Want {
        const Job& job;
        double duration;
        const char* lang;
    };
    for (auto [job, duration, lang] : {Want{fr, 5.0, "fr"}, Want{en, 4.2, "en"}}) {
        mt::Probed p = mt::Probe(folder_ / job.outputs[0]);
        long frames = 0;  // each clip's length in whole frames
        // The timeline is resolved again from the saved project because c2's length is measured
        // from its file and not written in the montage.
        auto timeline = ResolveTimeline(*store_, lang, *store_->Load(id_));
        ASSERT_TRUE(timeline);
        // Rounds clip by clip and then sums, since each segment is cut to a whole number of frames
        // by itself. At 25 fps the 1.2 s clip gives 30 frames and the 0.8 s clip 20. Rounding the
        // total length instead could differ by a frame or more on other lengths.
        for (auto& c : timeline->clips) frames += std::lround(c.duration * 25);
        EXPECT_NEAR(p.duration, duration, 0.1) << job.outputs[0];
        EXPECT_EQ(p.width, 360);
        EXPECT_EQ(p.height, 640);
        EXPECT_EQ(p.rate, "25/1");
        EXPECT_EQ(p.frames, frames) << job.outputs[0];  // every segment whole
        EXPECT_EQ(p.audio, "aac");
        EXPECT_EQ(p.sampleRate, 48000);  // not the loudness filter's 192 kHz, halved by the encoder
    }
    // The montage asks for -16, so the measured integrated loudness may stray 1.5 either way, and
    // the true peak must stay at or below -1.
    mt::Loudness l = mt::LoudnessOf(folder_ / fr.outputs[0]);
    EXPECT_NEAR(l.integrated, -16, 1.5);
    EXPECT_LE(l.truePeak, -1.0);

    // fr: five segments; en: four, of which three are shared and one is the replacement.
    EXPECT_EQ(entries(SegmentFolder()).size(), 6u);
    // Counting files is not enough: two jobs that each encoded the shared segments would still
    // leave six files, but after 5 + 4 = 9 encodes. Six calls prove that the second job waited for
    // or found the first one's work.
    EXPECT_EQ(SegmentEncodes(), 6u);
    EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
    // Both options have to stand directly after -y, ahead of the input, because ffmpeg applies an
    // option to the file that follows it. There, -loop repeats the single picture and -ss seeks in
    // the source rather than in the output.
    for (auto& c : Calls("ffmpeg")) {
        if (c.find("still.png") != std::string::npos) {
            EXPECT_NE(c.find("-y -loop 1 "), std::string::npos) << c;
        }
        if (c.find("wide.mp4") != std::string::npos) {
            EXPECT_NE(c.find("-y -ss 0.500 "), std::string::npos) << c;
        }
    }

    // Again, unchanged: a new dated file from the cached segments, which stay as they were.
    auto before = entries(SegmentFolder());
    auto again = RenderMontage(*store_, *jobs_, id_, false, "fr");
    ASSERT_TRUE(again) << again.error().text;
    Job second = Finish(*again);
    ASSERT_EQ(second.status, "done") << second.error;
    EXPECT_NE(second.outputs.at(0), fr.outputs[0]);  // claimed the same minute: "-2"
    // The maps compare modification times as well as names, so a segment rewritten with identical
    // content would also fail here.
    EXPECT_EQ(entries(SegmentFolder()), before);
    EXPECT_EQ(SegmentEncodes(), 6u);
    EXPECT_NEAR(mt::Probe(folder_ / second.outputs[0]).duration, 5.0, 0.1);
    EXPECT_EQ(mt::Probe(folder_ / second.outputs[0]).audio, "aac");
    EXPECT_EQ(mt::Probe(folder_ / second.outputs[0]).sampleRate, 48000);  // mixed through the pipe this time
    // The first render mixed its sound while segments were being encoded, this one during the
    // assembly. The tighter tolerance of 0.2 compares those two paths with each other, not with
    // the target.
    EXPECT_NEAR(mt::LoudnessOf(folder_ / second.outputs[0]).integrated, l.integrated, 0.2);
    EXPECT_TRUE(fs::exists(folder_ / fr.outputs[0]));
}

TEST_F(MontageRender, PreviewIsHalfSizeWithoutSuffixAndReplacesItself) {
    // No languages, rendered as "en": the English clips and replacement, an output without suffix.
    TwoLanguages();
    // The change goes through the store, so the render below loads it like any saved montage. Only
    // the width is zeroed: the height of 640 stays in the montage, yet the size rendered is the
    // default for both.
    auto r = store_->Update(id_, [](Project& p) -> Result<> {
        p.montage.languages.clear();
        p.montage.width = 0;  // the default 1080 x 1920, so the preview is 540 x 960 at 25 fps
        return {};
    });
    ASSERT_TRUE(r);
    auto job = RenderMontage(*store_, *jobs_, id_, true, "en");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->type, "preview");
    // With no languages listed the title has no language part, although the job is rendered as
    // "en".
    EXPECT_EQ(job->title, "Aperçu du montage · 4 s");
    Job done = Finish(*job);
    ASSERT_EQ(done.status, "done") << done.error;
    ASSERT_EQ(done.outputs, std::vector<std::string>{"montage/apercu.mp4"});
    mt::Probed p = mt::Probe(folder_ / "montage/apercu.mp4");
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(540, 960));
    EXPECT_NEAR(p.duration, 4.2, 0.1);
    EXPECT_EQ(p.audio, "aac");
    // The preview's sound is not normalised.
    for (auto& c : Calls("ffmpeg")) EXPECT_EQ(c.find("loudnorm"), std::string::npos);

    // Noted before the second render, so that the strict comparison below proves the file was
    // really replaced and not just left in place.
    auto first = fs::last_write_time(folder_ / "montage/apercu.mp4");
    Job again = Finish(*RenderMontage(*store_, *jobs_, id_, true, "en"));
    ASSERT_EQ(again.status, "done") << again.error;
    EXPECT_EQ(again.outputs, std::vector<std::string>{"montage/apercu.mp4"});
    EXPECT_GT(fs::last_write_time(folder_ / "montage/apercu.mp4"), first);
    // One entry means the second preview took over the first one's name, with neither a numbered
    // copy nor a temporary file beside it.
    EXPECT_EQ(entries(folder_ / "montage").size(), 1u);
}

TEST_F(MontageRender, WithoutSoundTheFileIsSilentAndAsLongAsItsSegments) {
    OneClip();
    Job done = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
    ASSERT_EQ(done.status, "done") << done.error;
    mt::Probed p = mt::Probe(folder_ / done.outputs.at(0));
    // An empty codec name stands for a file without an audio stream. With no sound to lay under
    // it, the length can come only from the segments.
    EXPECT_EQ(p.audio, "");
    EXPECT_NEAR(p.duration, 1.5, 0.05);
    // The montage sets no output name, so the fallback "atelier" is used. Without a language the
    // file sits directly in exports, with no subfolder and no suffix.
    EXPECT_TRUE(std::regex_match(done.outputs[0], std::regex(R"(exports/atelier-\d{8}-\d{4}\.mp4)")))
        << done.outputs[0];
}

TEST_F(MontageRender, SegmentsHoldExactlyTheirFramesAndTheFilmTheirSum) {
    // A 25 fps source seeked half a second in: its first frame at 30 fps comes a little late, and
    // a segment cut by time lost its last one.
    mt::MakeVideo(folder_ / "plans/pal.mp4", "testsrc2=s=160x90", 6);
    Place("still.png", "images-depart/still.png");
    // At 30 fps these clips must hold 5 × 30 = 150, 1.5 × 30 = 45 and 0.1 × 30 = 3 frames. Their
    // lengths all differ, which the map below needs, since it is keyed by length and equal ones
    // would overwrite each other.
    SetMontage(Montage{.clips = {{.id = "c1", .path = "plans/pal.mp4", .duration = 5, .trim = 0.5},
                                 {.id = "c2", .path = "images-depart/still.png", .duration = 1.5},
                                 {.id = "c3", .path = "plans/pal.mp4", .duration = 0.1, .trim = 1}},
                       .width = 108,
                       .height = 192,
                       .fps = 30});
    Job done = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
    ASSERT_EQ(done.status, "done") << done.error;
    std::map<double, int> frames;  // by segment length
    for (auto& [name, when] : entries(SegmentFolder())) {
        mt::Probed seg = mt::Probe(SegmentFolder() / name);
        // The probed length is rounded to a tenth so that it can serve as a key. A whole number
        // divided by 10 gives the same double as the literal, so 0.1, 1.5 and 5.0 match the
        // expected map exactly.
        frames[std::round(seg.duration * 10) / 10] = seg.frames;
    }
    EXPECT_EQ(frames, (std::map<double, int>{{0.1, 3}, {1.5, 45}, {5.0, 150}}));
    // 198 frames in all: joining the segments may neither drop a frame at a cut nor repeat one.
    EXPECT_EQ(mt::Probe(folder_ / done.outputs.at(0)).frames, 150 + 45 + 3);
}

// Renders the same montage twice, so that both ways of mixing the sound meet a filter graph of
// 1500 clips.
TEST_F(MontageRender, ThousandsOfSoundClipsRender) {
    // The graph of this many clips is longer than one argument of a command may be.
    Place("take.mp4", "plans/take.mp4");
    Place("sfx.wav", "audio/bruitages/pop.wav");
    Place("voice-fr.wav", "audio/voix/fr.wav");
    Montage m{.clips = {{.id = "c1", .path = "plans/take.mp4", .duration = 3}}, .width = 160, .height = 90, .fps = 25};
    // Starts are 2 ms apart, so the last one falls at 1499 × 0.002 = 2.998 s, still inside the 3 s
    // film. Each sound lasts 0.2 s, so about 100 overlap at once; at volume 0.01 their gains add
    // up to about 1.
    for (int i = 0; i < 1500; ++i)
        m.audio.push_back({.kind = i % 2 ? "sfx" : "voice",
                           .path = i % 2 ? "audio/bruitages/pop.wav" : "audio/voix/fr.wav",
                           .at = i * 0.002,
                           .length = 0.2,
                           .volume = 0.01});
    SetMontage(m);
    // The flag only labels a failure. What makes the second pass cached is the first pass, which
    // left the segment in place, so nothing may change the montage or clear the folder between
    // them.
    for (bool cached : {false, true}) {  // mixed beside the segments, then through the pipe
        Job done = Finish(*RenderMontage(*store_, *jobs_, id_, true, ""), std::chrono::seconds(600));
        ASSERT_EQ(done.status, "done") << cached << ": " << done.error;
        mt::Probed p = mt::Probe(folder_ / "montage/apercu.mp4");
        EXPECT_EQ(p.audio, "aac");
        // The last sounds run past the end of the picture, to about 3.2 s, yet the film keeps the
        // length of its clip.
        EXPECT_NEAR(p.duration, 3, 0.1);
    }
    EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
}

// Two jobs that need the same five segments and write the same preview file must not disturb each
// other.
TEST_F(MontageRender, TwoPreviewsOfOneLanguageAtOnceBothSucceed) {
    TwoLanguages();
    // Both are submitted before either is awaited, so they can overlap; finishing the first one
    // here would turn this into a test of the cache.
    auto a = RenderMontage(*store_, *jobs_, id_, true, "fr");
    auto b = RenderMontage(*store_, *jobs_, id_, true, "fr");
    ASSERT_TRUE(a && b);
    Job da = Finish(*a), db = Finish(*b);
    EXPECT_EQ(da.status, "done") << da.error;
    EXPECT_EQ(db.status, "done") << db.error;
    EXPECT_NEAR(mt::Probe(folder_ / "montage/apercu-fr.mp4").duration, 5.0, 0.1);
    // Five segments, not ten: both jobs arrive at the same names, and no unfinished variant of a
    // segment remains.
    EXPECT_EQ(entries(SegmentFolder()).size(), 5u);
    EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
}

// An ffmpeg that does the assembly, then hangs before exiting, so the job is cancelled with its
// temporary output written.
void hangAfterAssembly(const fs::path& home, const fs::path& marker) {
    // The test relies on the sandbox's .local/bin being where the render finds its ffmpeg;
    // otherwise the marker would never appear.
    fs::path bin = home / ".local" / "bin";
    fs::create_directories(bin);
    // A call with "concat" among its arguments runs the real ffmpeg to its end, touches the
    // marker, then turns into a sleep. Because of exec, the sleep keeps the process the job
    // started, so ending that process leaves no child behind. Other calls are handed to the real
    // ffmpeg unchanged, so segments and sound are made as usual.
    mt::WriteText(bin / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *concat*) '" + mt::RealTool("ffmpeg") +
                                      "' \"$@\"; touch '" + marker.string() + "'; exec sleep 60;; esac\nexec '" +
                                      mt::RealTool("ffmpeg") + "' \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
}

TEST_F(MontageRender, CancelledRendersLeaveThePreviousFilesAndNoScratch) {
    TwoLanguages();
    // Rendered before the script is installed: this gives a finished preview whose time and size
    // can be compared afterwards, and fills the segment cache, so the cancelled runs get to the
    // assembly quickly.
    Job first = Finish(*RenderMontage(*store_, *jobs_, id_, true, "fr"));
    ASSERT_EQ(first.status, "done") << first.error;
    const fs::path preview = folder_ / "montage/apercu-fr.mp4";
    auto kept = fs::last_write_time(preview);
    auto size = fs::file_size(preview);

    const fs::path marker = dir_ / "assembled";
    hangAfterAssembly(dir_, marker);
    for (bool isPreview : {true, false}) {
        // Without this the second pass would see the marker of the first and cancel before its own
        // assembly had written anything.
        fs::remove(marker);
        auto job = RenderMontage(*store_, *jobs_, id_, isPreview, "fr");
        ASSERT_TRUE(job) << job.error().text;
        // Polls for up to 600 × 50 ms = 30 s. The check after it makes sure the job is cancelled
        // with its output written, not before.
        for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(marker));
        ASSERT_TRUE(jobs_->Cancel(job->id));
        // The limit of 30 s is shorter than the script's 60 s sleep, so cancelling has to end the
        // process; merely waiting for it would fail here.
        Job done = Finish(*job, 30s);
        EXPECT_EQ(done.status, "cancelled");
        EXPECT_TRUE(done.outputs.empty());
        EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
    }
    // An unchanged time and size show that the assembly wrote to a temporary file and that the
    // cancelled job never moved it over the earlier preview.
    EXPECT_EQ(fs::last_write_time(preview), kept);
    EXPECT_EQ(fs::file_size(preview), size);
    EXPECT_TRUE(entries(folder_ / "exports" / "fr").empty());  // the claimed name is given back
}

TEST_F(MontageRender, CancelledWhileEncodingSegments) {
    OneClip();
    fs::path bin = dir_ / ".local" / "bin";
    fs::create_directories(bin);
    const fs::path marker = dir_ / "encoding";
    // The same trick as for the assembly, aimed at the encodes: the pattern matches a call whose
    // output is a hidden "~scratch-" file in the segment folder. The encoded file is therefore
    // complete but not yet renamed when the job is cancelled.
    mt::WriteText(bin / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *segments/.*~scratch-*) '" + mt::RealTool("ffmpeg") +
                                      "' \"$@\"; touch '" + marker.string() + "'; exec sleep 60;; esac\nexec '" +
                                      mt::RealTool("ffmpeg") + "' \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    auto job = RenderMontage(*store_, *jobs_, id_, true, "");
    ASSERT_TRUE(job);
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(jobs_->Cancel(job->id));
    EXPECT_EQ(Finish(*job, 30s).status, "cancelled");
    EXPECT_TRUE(entries(SegmentFolder()).empty());  // the partial segment is gone, none appears complete
    // The job never got as far as the assembly, so no preview may exist.
    EXPECT_FALSE(fs::exists(folder_ / "montage/apercu.mp4"));
}

// A sound that ffmpeg cannot read must fail the whole job, whichever of the two ways it is mixed,
// and must leave the earlier preview alone.
TEST_F(MontageRender, AnUnreadableSoundFailsTheRenderAndLeavesNothing) {
    OneClip();
    // This render without sound does two things for the rest of the test: it caches the segment at
    // width 360 and leaves a preview whose time must not change.
    Job silent = Finish(*RenderMontage(*store_, *jobs_, id_, true, ""));
    ASSERT_EQ(silent.status, "done") << silent.error;
    const auto kept = fs::last_write_time(folder_ / "montage/apercu.mp4");
    mt::WriteText(folder_ / "audio/voix/bad.wav", "RIFF, but not a sound");
    // Works on a copy of the saved montage, so the clip stays identical and its cached segment
    // remains usable; only the sound is added.
    auto m = store_->Load(id_)->montage;
    m.audio = {{.id = "a", .kind = "voice", .path = "audio/voix/bad.wav", .volume = 1}};
    SetMontage(m);
    // The segment is cached: the sound is mixed into a pipe beside the assembly. Then a new size,
    // so the sound is mixed beside the segments' encoding.
    for (int width : {360, 320}) {
        m.width = width;
        SetMontage(m);
        Job done = Finish(*RenderMontage(*store_, *jobs_, id_, true, ""));
        EXPECT_EQ(done.status, "failed") << width;
        // The error has to come from ffmpeg's exit, not from a check before the job: the file
        // exists, so the submission accepts it.
        EXPECT_TRUE(done.error.starts_with("ffmpeg: exit status")) << done.error;
        // ffmpeg's own complaint, which names the file, comes with it.
        EXPECT_NE(done.error.find("bad.wav"), std::string::npos) << done.error;
        EXPECT_TRUE(done.outputs.empty());
        EXPECT_TRUE(scratch(folder_).empty()) << scratch(folder_)[0];
        // The system's temporary folder is checked too, since the scan above covers only the
        // project.
        EXPECT_TRUE(entries(tmp_).empty()) << entries(tmp_).begin()->first;
    }
    EXPECT_EQ(fs::last_write_time(folder_ / "montage/apercu.mp4"), kept);
}

// Runs each invalid montage through RenderMontage as a preview and as a final export, and expects
// the same error from both with no job created.
TEST_F(MontageRender, ErrorsBeforeAnyJob) {
    Place("take.mp4", "plans/take.mp4");
    Place("voice-fr.wav", "audio/voix/fr.wav");
    mt::WriteText(folder_ / "plans/junk.mp4", "not a video");
    const TimelineClip take{.id = "c", .path = "plans/take.mp4"};
    // The shots default to none, so a case names them only when its clips refer to one.
    struct Case {
        const char* want;
        Montage montage;
        std::string lang;
        std::vector<Shot> shots = {};
    };
    // The number in an error is the clip's place in the whole montage, counted from 1. In the
    // "CLIP_WITHOUT_TAKE:2" case the first clip is English and left out of the French film, yet
    // the second is still reported as 2. "Français" fails with an empty language because the
    // montage's first one is then used. A trim of 5 s lies beyond the end of the take, so no
    // length is left.
    const Case cases[] = {
        {"LANG_INVALID", {.clips = {take}}, "PT"},
        {"LANG_INVALID", {.clips = {take}}, "fr_FR"},
        {"LANG_INVALID", {.clips = {take}, .languages = {"Français"}}, ""},
        {"TIMELINE_EMPTY", {}, ""},
        {"TIMELINE_EMPTY", {.clips = {{.id = "c", .path = "plans/take.mp4", .lang = "en"}}}, "fr"},
        {"CLIP_WITHOUT_TAKE:2",
         {.clips = {{.id = "c", .path = "plans/take.mp4", .lang = "en"}, {.id = "d", .shotId = "s1"}}},
         "fr",
         {Shot{.id = "s1"}}},
        {"CLIP_WITHOUT_TAKE:1", {.clips = {{.id = "c", .shotId = "nope"}}}, ""},
        {"CLIP_FILE_MISSING:plans/absent.mp4", {.clips = {take, {.id = "d", .path = "plans/absent.mp4"}}}, ""},
        {"CLIP_FILE_MISSING:plans/red.mp4",
         {.clips = {{.id = "c", .path = "plans/take.mp4", .alt = {{"en", "plans/red.mp4"}}}}},
         "en"},
        {"CLIP_DURATION_INVALID:2", {.clips = {take, {.id = "d", .path = "plans/take.mp4", .trim = 5}}}, ""},
        {"CLIP_DURATION_INVALID:1", {.clips = {{.id = "d", .path = "plans/junk.mp4", .duration = -1}}}, ""},
        {"PATH_INVALID", {.clips = {{.id = "c", .path = "espace/plans/take.mp4"}}}, ""},
        {"AUDIO_FILE_MISSING:audio/voix/absent.wav",
         {.clips = {take}, .audio = {{.id = "a", .kind = "voice", .path = "audio/voix/absent.wav"}}},
         ""},
        {"PATH_INVALID", {.clips = {take}, .audio = {{.id = "a", .kind = "voice", .path = "espace/audio/x.wav"}}}, ""},
    };
    for (const auto& c : cases) {
        SetMontage(c.montage, c.shots);
        for (bool preview : {true, false}) {
            auto job = RenderMontage(*store_, *jobs_, id_, preview, c.lang);
            ASSERT_FALSE(job) << c.want;
            EXPECT_EQ(job.error().text, c.want);
        }
    }
    EXPECT_EQ(RenderMontage(*store_, *jobs_, "absent", false, "").error().text, "PROJECT_NOT_FOUND");
    EXPECT_EQ(RenderAll(*store_, *jobs_, "absent", false).error->text, "PROJECT_NOT_FOUND");
    // No case may have left a job or claimed an export name, so this covers the whole table at
    // once.
    EXPECT_TRUE(jobs_->List("", 100).empty());
    EXPECT_TRUE(entries(folder_ / "exports").empty());

    // This montage is valid, so the missing tool is the one thing that can stop it.
    SetMontage({.clips = {take}});
    HideTools();
    EXPECT_EQ(RenderMontage(*store_, *jobs_, id_, false, "").error().text, "FFMPEG_MISSING");
}

TEST_F(MontageRender, RenderAllStopsAtTheFirstFailingLanguage) {
    Place("take.mp4", "plans/take.mp4");
    // en's replacement is missing: fr is submitted, en is the error.
    SetMontage({.clips = {{.id = "c", .path = "plans/take.mp4", .duration = 0.5, .alt = {{"en", "plans/absent.mp4"}}}},
                .width = 160,
                .height = 90,
                .languages = {"fr", "en", "de"}});
    // French keeps the clip's own file, English asks for the absent replacement. German has no
    // replacement and would resolve, so a single job in the batch shows that the loop ended at the
    // error instead of skipping over it.
    RenderBatch b = RenderAll(*store_, *jobs_, id_, true);
    ASSERT_EQ(b.jobs.size(), 1u);
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->text, "CLIP_FILE_MISSING:plans/absent.mp4");
    // The job submitted before the error is not cancelled: it still runs to its end and leaves its
    // preview.
    EXPECT_EQ(Finish(b.jobs[0]).status, "done");
    EXPECT_TRUE(fs::exists(folder_ / "montage/apercu-fr.mp4"));
}

// Checks ResolveTimeline directly: which file each clip becomes in a language, and how long it
// lasts.
TEST_F(MontageRender, TimelineOfALanguage) {
    TwoLanguages();
    Place("still.png", "images-depart/still.png");
    auto r = store_->Update(id_, [](Project& p) -> Result<> {
        p.montage.clips[0].duration = 0;  // a still without duration: 3 s
        return {};
    });
    ASSERT_TRUE(r);
    struct Case {
        const char* lang;
        std::vector<std::string> sources;
        double total;
    };
    // With the still at 3 s, French adds up to 3 + 1 + 1.2 + 0.8 + 1 = 7 and English, without c4,
    // to 6.2. An empty language filters nothing and applies no replacement, so it keeps the
    // French-only clip and c5's own file. RenderMontage differs here: it turns an empty language
    // into the montage's first one.
    const Case cases[] = {
        {"fr",
         {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/take.mp4",
          "plans/take.mp4"},
         7},
        {"en", {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/red.mp4"}, 6.2},
        {"",
         {"images-depart/still.png", "references/videos/wide.mp4", "plans/take.mp4", "plans/take.mp4",
          "plans/take.mp4"},
         7},
    };
    for (const auto& c : cases) {
        auto t = ResolveTimeline(*store_, c.lang, *store_->Load(id_));
        ASSERT_TRUE(t) << t.error().text;
        std::vector<std::string> got;
        // Resolved paths lie under the project folder; making them relative lets them be compared
        // with the paths written in the montage.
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
    // Accepted are two or three lowercase letters, optionally followed by a hyphen and two
    // capitals. The refused ones each break one part: case, separator, or the length of either
    // half. Empty is refused here too, although a render accepts it as "no choice".
    const Case cases[] = {{"fr", true}, {"pt-BR", true}, {"ast", true},    {"PT", false},     {"fr_FR", false},
                          {"f", false}, {"frfr", false}, {"pt-br", false}, {"pt-BRA", false}, {"", false}};
    for (auto [lang, ok] : cases) EXPECT_EQ(IsLanguageCode(lang), ok) << lang;
}

// The segment encodes seen from outside the render: ffmpeg processes writing into `folder`,
// sampled every few milliseconds until stopped; the most seen at once.
class EncodeWatch {
  public:
    // Sampling starts as soon as the object exists, so it must be created before the render is
    // submitted.
    explicit EncodeWatch(fs::path folder)
        : folder_(std::move(folder)), t_([this](std::stop_token st) {
              while (!st.stop_requested()) {
                  // Only this thread writes the maximum, so a separate load and store lose
                  // nothing. Two encodes that overlap for less than one sampling pause can be
                  // missed: the result is a lower bound.
                  most_ = std::max(most_.load(), count());
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    // Joins before reading, so the last sample is included. It may be called once: joining the
    // thread a second time would throw.
    size_t Stop() {
        t_.request_stop();
        t_.join();
        return most_;
    }

  private:
    size_t count() const {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator("/proc", ec)) {
            // The kernel gives the arguments separated by zero bytes, hence the '\\0' delimiter. A
            // process that ended since the listing, or an entry of /proc that is not a process,
            // has nothing to read here and is skipped.
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            std::string argv0;
            if (!std::getline(in, argv0, '\0') || fs::path(argv0).filename() != "ffmpeg") continue;
            for (std::string arg; std::getline(in, arg, '\0');)
                if (arg.starts_with(folder_.string())) {
                    ++n;
                    // Stops at the first argument inside the folder, so a process that names it
                    // twice still counts once.
                    break;
                }
        }
        return n;
    }
    fs::path folder_;
    std::atomic<size_t> most_{0};
    // Declared last on purpose: members are initialised in order, so the folder and the maximum
    // exist before the thread uses them. They are destroyed in reverse, so the thread is stopped
    // and joined while both are still alive.
    std::jthread t_;
};

// How many segments a real render encodes at once follows the setting and the memory source
// the lanes read, as each segment starts.
TEST_F(MontageRender, EncodesAtOnceFollowTheSettingAndTheMemoryAvailable) {
    constexpr uint64_t MB = 1ull << 20, GB = 1'000'000'000;
    mt::MakeVideo(folder_ / "plans/long.mp4", "testsrc2=s=640x360", 6);
    Montage m{.width = 1080, .height = 1920, .fps = 30};
    // Each clip starts 0.5 s after the previous one, which gives each its own segment name. The
    // last covers 2.5 to 4.0 s, well inside the 6 s source.
    for (int i = 0; i < 6; ++i)  // six distinct segments of 45 full-size frames
        m.clips.push_back({.id = "c" + std::to_string(i), .path = "plans/long.mp4", .duration = 1.5, .trim = 0.5 * i});
    SetMontage(m);
    std::atomic<uint64_t> available{0};
    // The source reads the variable at each call, so a case sets the memory by storing a new
    // value, with no need to register again.
    jobs_->SetMemorySource([&] { return std::optional<uint64_t>(available.load()); });

    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process is allowed to use, which a container or an affinity mask
    // may make fewer than the machine has. If the query fails, 1 is assumed and the parallel case
    // is skipped.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    struct Case {
        const char* what;
        uint64_t setting, available;
        bool several;
    } cases[] = {
        {"low setting, memory to spare", 256 * MB, 100 * GB, false},
        {"high setting, little memory free", 8192 * MB, 600'000'000, false},
        {"high setting, memory to spare", 8192 * MB, 100 * GB, true},
    };
    for (const Case& c : cases) {
        // A render shares the cores between at most cores / 3 encodes.
        if (c.several && cores < 6) {
            std::printf("%s: skipped, %d usable cores allow one encode at a time\n", c.what, cores);
            continue;
        }
        // Segments cached by the previous case would leave nothing to encode, and so nothing to
        // observe.
        fs::remove_all(SegmentFolder());
        available = c.available;
        EncodeWatch watch(SegmentFolder());
        Job done = Finish(*RenderMontage(*store_, *jobs_, id_, false, "", c.setting));
        const size_t most = watch.Stop();
        ASSERT_EQ(done.status, "done") << c.what << ": " << done.error;
        EXPECT_EQ(entries(SegmentFolder()).size(), 6u) << c.what;
        // Seeing more than one proves parallel encodes. The other cases need exactly one: zero
        // would mean that the watch saw no encode at all.
        if (c.several) EXPECT_GT(most, 1u) << c.what;
        else EXPECT_EQ(most, 1u) << c.what;
    }
}

TEST(MontageJoinList, QuotesAreEscapedForTheConcatReader) {
    // Inside single quotes the concat reader takes every character literally, so a quote has to
    // close the string, be escaped outside it and open it again. The doubled backslash belongs to
    // the C++ literal; the line holds just one.
    EXPECT_EQ(JoinLine("/p/l'atelier/a.mp4"), "file '/p/l'\\''atelier/a.mp4'\n");
    EXPECT_EQ(JoinLine("/p/a.mp4"), "file '/p/a.mp4'\n");
}

TEST(MontageProgress, AssemblyParser) {
    ProgressParser p = FFParser(10);
    // 5 s reached of 10 expected gives the fraction 0.5; the other fields of the report are
    // ignored.
    auto step = p("frame=  250 fps=0.0 q=-1.0 size=     256kB time=00:00:05.00 bitrate= 419.4kbits/s speed=10x");
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->fraction, 0.5);
    EXPECT_EQ(step->detail, "5 / 10 s");
    // 1 min 2.5 s is 62.5 s against 10 expected: the fraction is held at 1, while the detail still
    // tells the time reached.
    step = p("size=1kB time=00:01:02.5 bitrate=1");
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->fraction, 1);
    EXPECT_EQ(step->detail, "62 / 10 s");
    EXPECT_FALSE(p("Press [q] to stop"));
    // An expected length of 0 gives no step at all, even for a valid report, so there is no
    // division by zero.
    EXPECT_FALSE(FFParser(0)("time=00:00:01.00"));
}

TEST(MontageWorkers, BoundedByWorkCoresMemoryAndTheSetting) {
    constexpr uint64_t GB = 1ull << 30, MB = 1ull << 20;
    constexpr uint64_t kDefault = kRenderMemoryDefault;
    struct Case {
        size_t missing;
        unsigned cores;
        uint64_t mem;
        int width, height;
        uint64_t budget;
        size_t want;
    };
    // Cores allow a third of their number, at least 1 and at most 4: 6 give 2, while 15 would give
    // 5 but stop at 4. Fewer encodes get more threads each and so hold more memory each, which is
    // why the count is not a plain division. With 3 GiB free the half is 1.5, enough for four
    // encodes at 1.4; with 2 GiB the half is 1, too little for three at 1.1 but enough for two at
    // 0.9.
    const Case cases[] = {
        {0, 15, 16 * GB, 1080, 1920, kDefault, 0},   // nothing to encode
        {13, 15, 16 * GB, 1080, 1920, kDefault, 2},  // full size: two encodes fill the default 1 GiB
        {13, 15, 16 * GB, 540, 960, kDefault, 4},    // previews: by the cores
        {3, 15, 16 * GB, 540, 960, kDefault, 3},     // never more than the work
        {13, 2, 16 * GB, 540, 960, kDefault, 1},     // two cores: one encode beside the sound
        {13, 6, 16 * GB, 540, 960, kDefault, 2},
        {13, 64, 64 * GB, 540, 960, kDefault, 4},
        {13, 15, GB / 2, 1080, 1920, kDefault, 1},  // little memory left: one at a time
        {13, 15, GB / 2, 540, 960, kDefault, 1},
        {13, 15, 0, 540, 960, kDefault, 4},  // memory unknown: the budget alone
        // The render-memory setting: low holds full-size encodes to one, high lets the cores decide
        // while the memory free allows it, and half of what is free still bounds it.
        {13, 15, 16 * GB, 1080, 1920, 256 * MB, 1},
        {13, 15, 16 * GB, 540, 960, 256 * MB, 1},
        {13, 15, 16 * GB, 1080, 1920, 8 * GB, 4},
        {13, 15, 3 * GB, 1080, 1920, 8 * GB, 4},     // four of 4 threads hold 1.4 GiB
        {13, 15, 2 * GB, 1080, 1920, 8 * GB, 2},     // three of 5 would hold 1.1 GiB, two of 8 hold 0.9
        {13, 32, 16 * GB, 1080, 1920, kDefault, 1},  // two encodes of 16 threads would hold 1.4 GiB
        {13, 15, 0, 1080, 1920, 8 * GB, 4},
        {13, 6, 16 * GB, 1080, 1920, 8 * GB, 2},
    };
    for (auto [missing, cores, mem, w, h, budget, want] : cases)
        EXPECT_EQ(SegmentWorkers(missing, cores, mem, w, h, budget), want)
            << missing << " " << cores << " " << mem << " " << w << " " << budget;
}

// A cached segment is reused only for the very same output: every field that shapes its frames
// must change its name, and the encoder's thread count (which does not) must not.
TEST(SegmentName, ChangesWithEveryFieldThatShapesTheSegment) {
    auto dir = fs::path(::testing::TempDir()) / "segment-name";
    fs::create_directories(dir);
    std::ofstream(dir / "a.mp4") << "aaaa";
    std::ofstream(dir / "b.mp4") << "bbbbb";
    // Duration and trim differ on purpose, so that swapping them in the table below is a real
    // change.
    const SegmentSpec base{.source = dir / "a.mp4", .width = 1080, .height = 1920, .fps = 30, .duration = 5, .trim = 1};
    const fs::path name = SegmentPath(dir, base);
    // An empty path would make the comparisons below say nothing about the name.
    ASSERT_FALSE(name.empty());
    struct Case {
        std::string_view what;
        void (*change)(SegmentSpec&);
        bool same;
    };
    // The swapped case keeps the same two numbers, so it catches a name that depends on their sum
    // or ignores which is which. The thread count must leave the name alone because a render
    // chooses it from cores and memory; otherwise the cache would miss whenever those changed.
    const Case cases[] = {
        {"source", [](SegmentSpec& s) { s.source = s.source.parent_path() / "b.mp4"; }, false},
        {"width", [](SegmentSpec& s) { s.width = 1078; }, false},
        {"height", [](SegmentSpec& s) { s.height = 1918; }, false},
        {"fps", [](SegmentSpec& s) { s.fps = 25; }, false},
        {"preview", [](SegmentSpec& s) { s.preview = true; }, false},
        {"duration", [](SegmentSpec& s) { s.duration = 4.5; }, false},
        {"trim", [](SegmentSpec& s) { s.trim = 1.5; }, false},
        {"trim and duration swapped", [](SegmentSpec& s) { std::swap(s.trim, s.duration); }, false},
        {"threads", [](SegmentSpec& s) { s.threads = 3; }, true},
    };
    for (auto& c : cases) {
        // Starts from a fresh copy each time, so a difference comes from that one change alone.
        SegmentSpec s = base;
        c.change(s);
        EXPECT_EQ(SegmentPath(dir, s) == name, c.same) << c.what;
    }
    // A short clip has as many frames at 25 as at 30 fps: the rate still names it.
    SegmentSpec brief = base, slower = base;
    // 0.1 s is 3 frames at 30 fps and 2.5, rounded to 3, at 25. With equal counts, only the rate
    // can tell the two names apart.
    brief.duration = slower.duration = 0.1;
    slower.fps = 25;
    EXPECT_EQ(SegmentFrames(brief), SegmentFrames(slower));
    EXPECT_NE(SegmentPath(dir, brief), SegmentPath(dir, slower));
    // The source's content counts too, not only its name.
    std::ofstream(dir / "a.mp4") << "longer now";
    // The rewritten source has the same path but 10 bytes instead of 4. This check comes last
    // because the names compared above were all built against the earlier content.
    EXPECT_NE(SegmentPath(dir, base), name);
}

}  // namespace
}  // namespace studio
