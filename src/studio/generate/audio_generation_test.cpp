// Audio generation end to end: the music graph on the fake ComfyUI, the fake local voice tool at
// the real interpreter's place, the fake ElevenLabs.
#include "studio/generate/audio_generation.h"

#include <gmock/gmock.h>

#include <regex>

#include "studio/core/cancel.h"
#include "studio/generate/generation_testing.h"

namespace studio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ProbeFile;
namespace fs = std::filesystem;

class AudioGeneration : public testing::GenerationTest {};

std::vector<std::string> argsOf(const json::Value& run) {
    std::vector<std::string> out;
    for (auto& a : run["args"].Items()) out.push_back(a.Str());
    return out;
}

// The request names just a kind and a prompt, so the checks on engine, length, tempo and lyrics
// all show what the defaults fill in.
TEST_F(AudioGeneration, MusicOnTheLocalGraphWithItsDefaults) {
    auto& comfy = InstallComfy();
    auto job = GenerateAudio(s->Generation(), project, {.kind = "music", .prompt = "piano doux"});
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "gpu");
    EXPECT_FALSE(job->cloud);
    EXPECT_EQ(job->type, "music");
    EXPECT_EQ(job->engine, "ace-step");
    EXPECT_TRUE(std::regex_match(job->title, std::regex("Musique · music-\\d{8}-\\d{6}\\.mp3"))) << job->title;

    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    ASSERT_EQ(done.outputs.size(), 1u);
    // Cutting the title at "music-" leaves the file name: the label "Musique" does not match that
    // text.
    EXPECT_EQ(done.outputs[0], "audio/musique/" + job->title.substr(job->title.find("music-")));
    auto probe = ProbeFile(dir / done.outputs[0]);
    EXPECT_EQ(probe.codec, "mp3");
    // MP3 stores sound in whole frames, so the length is compared with a margin and not exactly.
    EXPECT_NEAR(probe.duration, 30, 1);

    auto prompts = comfy.Requests("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    const json::Value& g = prompts[0]["json"]["prompt"];
    EXPECT_EQ(g["enc"]["inputs"]["tags"].Str(), "piano doux");
    EXPECT_EQ(g["enc"]["inputs"]["lyrics"].Str(), "[instrumental]");
    EXPECT_EQ(g["enc"]["inputs"]["bpm"].Integer(), 110);
    EXPECT_EQ(g["enc"]["inputs"]["duration"].Number(), 30);
    EXPECT_EQ(g["latent"]["inputs"]["seconds"].Number(), 30);

    const MediaMeta m = LoadProject().media[done.outputs[0]];
    EXPECT_EQ(m.source.at("engine").Str(), "ace-step");
    EXPECT_EQ(m.source.at("prompt").Str(), "piano doux");
    EXPECT_EQ(m.source.at("kind").Str(), "music");
    // The seed is drawn at random and cannot be compared with a constant. What matters is that the
    // recorded source and both nodes of the graph agree, or the piece could not be made again from
    // its record.
    EXPECT_EQ(m.source.at("seed").Integer(), g["ks"]["inputs"]["seed"].Integer());
    EXPECT_EQ(g["enc"]["inputs"]["seed"].Integer(), g["ks"]["inputs"]["seed"].Integer());
}

// Three jobs run in the same project: one that succeeds, one whose tool fails and one whose tool
// writes nothing. The file of the first must still be the sole entry at the end.
TEST_F(AudioGeneration, LocalVoiceToolArgumentsAndItsTemporaryFolder) {
    InstallMLX();
    auto& comfy = InstallComfy();
    ASSERT_TRUE(s->services->EnsureComfy(CancelSignal()));  // a server holding the graphics memory
    ChangeSettings([](Settings& st) { st.language = "en"; });
    auto job = GenerateAudio(s->Generation(), project,
                             {.kind = "voice", .engine = "voice-local", .prompt = "Bonjour à tous", .name = "Accueil"});
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "gpu");
    // Asked for as "Accueil", the file is stored in lower case, and the title shows the stored
    // name.
    EXPECT_EQ(job->title, "Voix · accueil.mp3");
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_THAT(done.outputs, ElementsAre("audio/voix/accueil.mp3"));
    EXPECT_EQ(done.detail, "Synthèse vocale locale…");
    auto probe = ProbeFile(dir / "audio/voix/accueil.mp3");
    EXPECT_EQ(probe.codec, "mp3");
    EXPECT_GT(probe.duration, 0.5);
    // Also shows that no partial file stays beside the finished one.
    EXPECT_THAT(Entries("audio/voix"), ElementsAre("accueil.mp3"));
    const MediaMeta m = LoadProject().media["audio/voix/accueil.mp3"];
    EXPECT_EQ(m.source.at("engine").Str(), "voice-local");
    EXPECT_EQ(m.source.at("kind").Str(), "voice");
    EXPECT_EQ(m.source.at("prompt").Str(), "Bonjour à tous");

    auto runs = MlxRecords("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["module"].Str(), "mlx_audio.tts.generate");
    auto args = argsOf(runs[0]);
    // An assertion and not an expectation, as it ends the test before args[7] could be read out of
    // range. Index 7 is the value that follows --output_path.
    ASSERT_EQ(args.size(), 13u);
    fs::path tmp = args[7];
    EXPECT_EQ(tmp.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(tmp.filename().string().starts_with(".studio-tts~scratch-")) << tmp;  // the next start removes it
    EXPECT_EQ(args, (std::vector<std::string>{"--model", (models / "tts/qwen3-tts").string(), "--text",
                                              "Bonjour à tous", "--lang_code", "en", "--output_path", tmp.string(),
                                              "--file_prefix", "voice", "--audio_format", "wav", "--join_audio"}));
    // The path comes from the tool's own record, so this checks the very folder it was given. It
    // is gone once the job is done, because the TempDir went out of scope.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(comfy.Records("free").size(), 1u);  // asked to let go of it before the tool ran

    // Any language but English speaks French; a voice name is passed on; a failure still removes
    // the temporary folder and records nothing.
    ChangeSettings([](Settings& st) { st.language = "de"; });
    // The fake tool now exits with status 1, which has to reach the job's error unchanged.
    MlxControl(json::Value::MakeObject({{"outcome", "fail"}}));
    Job failed = Finished(*GenerateAudio(
        s->Generation(), project, {.kind = "voice", .engine = "voice-local", .prompt = "Salut", .voiceId = "Chelsie"}));
    EXPECT_EQ(failed.error, "python: exit status 1");
    auto again = argsOf(MlxRecords("run").back());
    EXPECT_EQ(again[5], "fr");
    // The voice pair is appended after the fixed arguments, so it is looked for at the very end;
    // the first run had no voice and ended with --join_audio.
    EXPECT_EQ(std::vector<std::string>(again.end() - 2, again.end()), (std::vector<std::string>{"--voice", "Chelsie"}));
    EXPECT_FALSE(fs::exists(again[7]));
    // The failed job had claimed a name of its own in this folder, and nothing of it may remain.
    EXPECT_THAT(Entries("audio/voix"), ElementsAre("accueil.mp3"));

    MlxControl(json::Value::MakeObject({{"outcome", "no_output"}}));
    Job empty = Finished(
        *GenerateAudio(s->Generation(), project, {.kind = "voice", .engine = "voice-local", .prompt = "Salut"}));
    // The error is not an exit status, so the run itself passed and the search for a WAV file is
    // what failed the job.
    EXPECT_EQ(empty.error, "NO_OUTPUT");
    // A source is recorded after a successful production, so the two failed jobs add no media
    // entry.
    EXPECT_EQ(LoadProject().media.size(), 1u);
}

// The jobs are finished one after the other, which fixes the order of the requests examined at the
// end. Sound effects and voice reach ElevenLabs by default here; music has to name the engine, as
// its default is the local graph.
TEST_F(AudioGeneration, ElevenLabsForTheThreeKinds) {
    UseCloud();
    auto sfx =
        GenerateAudio(s->Generation(), project, {.kind = "sfx", .prompt = "porte qui grince"});  // default engine, 4 s
    ASSERT_TRUE(sfx) << sfx.error().text;
    EXPECT_EQ(sfx->lane, "net");
    EXPECT_TRUE(sfx->cloud);
    EXPECT_EQ(sfx->engine, "elevenlabs");
    Job a = Finished(*sfx);
    ASSERT_EQ(a.status, kJobDone) << a.error;
    ASSERT_EQ(a.outputs.size(), 1u);
    EXPECT_TRUE(a.outputs[0].starts_with("audio/bruitages/sfx-")) << a.outputs[0];
    EXPECT_GT(fs::file_size(dir / a.outputs[0]), 0u);

    Job b = Finished(*GenerateAudio(
        s->Generation(), project,
        {.kind = "music", .engine = "elevenlabs", .prompt = "jazz", .seconds = 12.3456, .name = "jazz"}));
    ASSERT_EQ(b.status, kJobDone) << b.error;
    EXPECT_THAT(b.outputs, ElementsAre("audio/musique/jazz.mp3"));

    // No voice asked and none in the settings: the job fails and writes nothing.
    Job c = Finished(*GenerateAudio(s->Generation(), project, {.kind = "voice", .prompt = "Bonjour", .name = "v"}));
    // The missing voice is noticed when the job runs, not at submission, so GenerateAudio still
    // returns a job and the error is read from its end state.
    EXPECT_EQ(c.error, "VOICE_ID_REQUIRED");
    EXPECT_THAT(Entries("audio/voix"), IsEmpty());
    ChangeSettings([](Settings& st) { st.elevenVoiceId = "voix-maison"; });
    Job d = Finished(*GenerateAudio(s->Generation(), project, {.kind = "voice", .prompt = "Bonjour", .name = "v"}));
    ASSERT_EQ(d.status, kJobDone) << d.error;
    // The same name "v" was used by the failed job. Getting v.mp3 without a suffix shows that the
    // failure gave the name back.
    EXPECT_THAT(d.outputs, ElementsAre("audio/voix/v.mp3"));

    auto reqs = Cloud().Requests("elevenlabs");
    // Four jobs but three requests: the one without a voice stopped before it sent anything.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0]["path"].Str(), "/elevenlabs/v1/sound-generation");
    // The request gave no length, so this is the 4 seconds from the sound-effect row of kKinds.
    EXPECT_EQ(reqs[0]["json"]["duration_seconds"].Number(), 4);
    EXPECT_EQ(reqs[1]["path"].Str(), "/elevenlabs/v1/music");
    // 12.3456 seconds are 12345.6 milliseconds; the fraction is cut off, where rounding would give
    // 12346.
    EXPECT_EQ(reqs[1]["json"]["music_length_ms"].Integer(), 12345);
    // The voice is part of the path, and comes from the settings because the request left it
    // empty.
    EXPECT_EQ(reqs[2]["path"].Str(), "/elevenlabs/v1/text-to-speech/voix-maison");
    EXPECT_EQ(reqs[2]["json"]["text"].Str(), "Bonjour");
    EXPECT_EQ(LoadProject().media["audio/voix/v.mp3"].source.at("kind").Str(), "voice");
}

}  // namespace
}  // namespace studio
