/*
 * Compares the filter text AudioGraph builds, character for character, with strings written out by
 * hand, so a change of order, label or number format shows up as a failure. Those tests take file
 * lengths from a map and never touch an audio file. A further test hands a graph of extreme clips
 * to the real ffmpeg, which proves that the text can be parsed and run, not just that it matches.
 * The last table pins the number format that the graph's texts are built on.
 */
#include "studio/media/audio_graph.h"

#include <gtest/gtest.h>

#include <map>

#include "studio/core/process.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/number_text.h"

namespace studio {
namespace {

// File lengths by path, as the probe would measure them.
MeasureDuration lengths(std::map<std::string, double> m) {
    // The map is captured by value because the returned function outlives the parameter.
    return [m](const std::filesystem::path& p) {
        auto it = m.find(p.string());
        // An unlisted path measures 0, the answer MeasureDuration gives for a file that cannot be
        // measured.
        return it == m.end() ? 0.0 : it->second;
    };
}

// Trim, own length and fades keep their defaults, so the chain of such a clip holds just the
// format, the volume and, from a start of 1 ms on, the delay.
AudioClip clip(std::string kind, std::string path, double at = 0, double volume = 1) {
    return AudioClip{.kind = kind, .path = path, .at = at, .volume = volume};
}

TEST(AudioGraph, WorkedExample) {
    // With no length of its own, the 60 s file is cut at the 30 s total, so the fade-out starts at
    // 30 - 2 = 28.
    AudioClip music{.kind = "music", .path = "/m.mp3", .volume = 0.6, .fadeIn = 1, .fadeOut = 2};
    AudioClip voice{.kind = "voice", .path = "/v.wav", .at = 2.5, .volume = 1};
    MixGraph g = AudioGraph({music, voice}, true, false, 30, -16, lengths({{"/m.mp3", 60}, {"/v.wav", 10}}));
    // A filter output can feed only one input, so the voice is split: [vmain] goes to the mix and
    // [vkey] drives the compressor. One clip of each kind needs no bus mix, which is why [a0] and
    // [a1] appear here directly.
    EXPECT_EQ(g.text,
              "[1:a]aformat=sample_rates=48000:channel_layouts=stereo,volume=0.6,afade=t=in:st=0:d=1,"
              "afade=t=out:st=28:d=2[a0];"
              "[2:a]aformat=sample_rates=48000:channel_layouts=stereo,volume=1,adelay=2500|2500[a1];"
              "[a1]asplit=2[vmain][vkey];"
              "[a0][vkey]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[mduck];"
              "[mduck][vmain]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=30.000,atrim=0:30.000,"
              "loudnorm=I=-16:TP=-1.5:LRA=11[aout]");
    EXPECT_EQ(g.label, "[aout]");
}

// Spelled out again here instead of shared with the code under test, so that a change there is
// noticed.
constexpr const char* kFmt = "aformat=sample_rates=48000:channel_layouts=stereo";

struct GraphCase {
    const char* name;
    std::vector<AudioClip> clips;
    bool ducking, preview;
    double total, loudness;
    std::string want;
};

TEST(AudioGraph, Cases) {
    // A std::string, because two C strings cannot be joined with +.
    const std::string f = kFmt;
    // The fade-out cases rest on these lengths: /b less a trim of 1 leaves 3 s, so a fade of 0.5
    // starts at 2.5. /long after a trim of 20 has 80 s left; placed at 6.25 under a total of 10.5
    // it keeps 4.25, so a fade of 2 starts at 2.25.
    const auto files = lengths({{"/a", 10}, {"/b", 4}, {"/long", 100}});
    // Labels follow clip order, but the final mix takes music first, then voices, then the rest.
    // In the exponent case 0.00007 would print as 7e-05, so it is written with six decimals and
    // loses its trailing zeros; 0.0000001 becomes "0" that way and its fade is dropped. A loudness
    // of -5 is still normalised, as the range includes its ends.
    const GraphCase cases[] = {
        {"one effect in a preview: its chain, then the tail without loudness",
         {clip("sfx", "/a")},
         true,
         true,
         12,
         -16,
         "[1:a]" + f + ",volume=1[a0];[a0]apad=whole_dur=12.000,atrim=0:12.000[aout]"},
        {"music alone is never ducked",
         {clip("music", "/a")},
         true,
         false,
         5,
         0,
         "[1:a]" + f + ",volume=1[a0];[a0]apad=whole_dur=5.000,atrim=0:5.000[aout]"},
        {"voices without music are mixed as they are",
         {clip("voice", "/a"), clip("voice", "/b", 3)},
         true,
         false,
         20,
         -40,
         "[1:a]" + f + ",volume=1[a0];[2:a]" + f +
             ",volume=1,adelay=3000|3000[a1];"
             "[a0][a1]amix=inputs=2:normalize=0:duration=longest[vbus];"
             "[vbus]apad=whole_dur=20.000,atrim=0:20.000[aout]"},
        {"three voices and two music beds: buses of three and two, voices first, a final mix of three with the effect",
         {clip("music", "/a"), clip("voice", "/b"), clip("voice", "/b"), clip("sfx", "/b"), clip("music", "/a"),
          clip("voice", "/b")},
         false,
         false,
         10,
         -14,
         "[1:a]" + f + ",volume=1[a0];[2:a]" + f + ",volume=1[a1];[3:a]" + f + ",volume=1[a2];[4:a]" + f +
             ",volume=1[a3];[5:a]" + f + ",volume=1[a4];[6:a]" + f +
             ",volume=1[a5];"
             "[a1][a2][a5]amix=inputs=3:normalize=0:duration=longest[vbus];"
             "[a0][a4]amix=inputs=2:normalize=0:duration=longest[mbus];"
             "[mbus][vbus][a3]amix=inputs=3:normalize=0:duration=longest,apad=whole_dur=10.000,atrim=0:10.000,"
             "loudnorm=I=-14:TP=-1.5:LRA=11[aout]"},
        {"volume 0 plays at 1; 0.0004 s is no delay; 1.2345 s is 1234 ms",
         {clip("sfx", "/a", 0.0004, 0), clip("sfx", "/b", 1.2345, -2)},
         false,
         true,
         8,
         -16,
         "[1:a]" + f + ",volume=1[a0];[2:a]" + f +
             ",volume=1,adelay=1234|1234[a1];"
             "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=8.000,atrim=0:8.000[aout]"},
        {"a fade-out as long as the clip is left out; one shorter starts before its end",
         {AudioClip{.kind = "sfx", .path = "/b", .volume = 1, .fadeOut = 4},
          AudioClip{.kind = "sfx", .path = "/b", .trim = 1, .volume = 1, .fadeOut = 0.5}},
         false,
         true,
         60,
         0,
         "[1:a]" + f + ",volume=1[a0];[2:a]" + f +
             ",volume=1,afade=t=out:st=2.5:d=0.5[a1];"
             "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=60.000,atrim=0:60.000[aout]"},
        {"a clip's own length counts, not its file's; a clip running past the end is cut at the total",
         {AudioClip{.kind = "voice", .path = "/long", .at = 1.5, .length = 3, .volume = 1, .fadeOut = 1},
          AudioClip{
              .kind = "music", .path = "/long", .at = 6.25, .trim = 20, .volume = 0.25, .fadeIn = 0.5, .fadeOut = 2}},
         false,
         false,
         10.5,
         -5,
         "[1:a]" + f + ",volume=1,afade=t=out:st=2:d=1,adelay=1500|1500[a0];[2:a]" + f +
             ",volume=0.25,afade=t=in:st=0:d=0.5,afade=t=out:st=2.25:d=2,adelay=6250|6250[a1];"
             "[a1][a0]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=10.500,atrim=0:10.500,"
             "loudnorm=I=-5:TP=-1.5:LRA=11[aout]"},
        {"fade times that would print with an exponent are plain decimals, which ffmpeg's duration options read",
         {AudioClip{.kind = "sfx", .path = "/long", .length = 2, .volume = 1, .fadeIn = 0.00007, .fadeOut = 1.99999},
          AudioClip{.kind = "sfx", .path = "/long", .volume = 1, .fadeIn = 1500000, .fadeOut = 0.0000001}},
         false,
         true,
         4,
         0,
         "[1:a]" + f + ",volume=1,afade=t=in:st=0:d=0.00007,afade=t=out:st=0.00001:d=1.99999[a0];[2:a]" + f +
             ",volume=1,afade=t=in:st=0:d=1500000[a1];"  // a fade under a microsecond is none
             "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=4.000,atrim=0:4.000[aout]"},
        {"a clip placed after the end waits until the end, however far off its start is",
         {clip("sfx", "/a", 12), clip("sfx", "/b", 1e300)},
         false,
         true,
         8,
         0,
         "[1:a]" + f + ",volume=1,adelay=8000|8000[a0];[2:a]" + f +
             ",volume=1,adelay=8000|8000[a1];"
             "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad=whole_dur=8.000,atrim=0:8.000[aout]"},
        {"a target just outside the range is not normalised",
         {clip("sfx", "/a")},
         false,
         false,
         1,
         -30.5,
         "[1:a]" + f + ",volume=1[a0];[a0]apad=whole_dur=1.000,atrim=0:1.000[aout]"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const auto& c : cases) {
        MixGraph g = AudioGraph(c.clips, c.ducking, c.preview, c.total, c.loudness, files);
        EXPECT_EQ(g.text, c.want) << c.name;
        EXPECT_EQ(g.label, "[aout]");
    }
}

// The real ffmpeg reads the graph of clips with fade times that print with an exponent and a
// start far beyond the end: it used to refuse the first and the second overflowed its delay.
TEST(AudioGraph, FfmpegReadsTheGraphOfExtremeClips) {
    const std::string ffmpeg = FFmpegPath();
    ASSERT_FALSE(ffmpeg.empty());
    // Each clip has its own length, so the empty length map below is never asked, and the paths
    // are never opened. The last fade-out would start at 1 - 0.9999999 s, which is written as "0";
    // the volume 0.00001 does reach ffmpeg in exponent form, as 1e-05.
    const std::vector<AudioClip> clips = {
        AudioClip{.kind = "music", .path = "/a", .length = 2, .volume = 1, .fadeIn = 0.00007, .fadeOut = 1.99999},
        AudioClip{.kind = "voice", .path = "/b", .at = 1e300, .length = 1, .volume = 1, .fadeIn = 2500000},
        AudioClip{.kind = "sfx", .path = "/c", .at = 0.25, .length = 1, .volume = 0.00001, .fadeOut = 0.9999999},
    };
    MixGraph g = AudioGraph(clips, true, false, 3, -16, lengths({}));
    // Silence stands in for the video as input 0, because the graph reads clip k from input k + 1.
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"};
    // The tone's 44100 Hz differs from the graph's 48000, so aformat has real converting to do.
    for (size_t i = 0; i < clips.size(); ++i)
        args.insert(args.end(), {"-f", "lavfi", "-t", "1", "-i", "sine=frequency=440:sample_rate=44100"});
    // The null muxer discards the sound: only the exit status matters.
    args.insert(args.end(), {"-filter_complex", g.text, "-map", g.label, "-f", "null", "-"});
    auto run = RunCapture(Command{.program = ffmpeg, .args = args}, {}, true);
    // ASSERT, since the next line reads the result and needs one to exist.
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_TRUE(run->status.Ok()) << run->out << "\n" << g.text;
}

TEST(ShortNumber, Cases) {
    struct Case {
        double in;
        const char* want;
    };
    // Both switches to the exponent form are pinned: 0.0001 stays plain while 0.00001 does not,
    // and 123456 stays plain while 1e6 does not. Fade times must avoid that form, so a change here
    // also affects them.
    const Case cases[] = {{0.6, "0.6"},       {2, "2"},           {28.5, "28.5"},
                          {0.125, "0.125"},   {-16, "-16"},       {0.1 + 0.2, "0.30000000000000004"},
                          {123456, "123456"}, {1e6, "1e+06"},     {1234567, "1.234567e+06"},
                          {0.0001, "0.0001"}, {0.00001, "1e-05"}, {0, "0"},
                          {-0.5, "-0.5"}};
    for (auto [in, want] : cases) EXPECT_EQ(ShortNumber(in), want) << in;
}

}  // namespace
}  // namespace studio
