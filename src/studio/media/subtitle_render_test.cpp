// Subtitles of real renders by ffmpeg: the files beside each video, what ffmpeg reads in them, and
// the burned picture compared with the plain one.
#include "studio/media/subtitle_files.h"

#include <gtest/gtest.h>

#include <regex>

#include "studio/media/montage_fixture.h"
#include "studio/media/montage_render.h"

namespace studio {
namespace {

namespace mt = mediatest;
namespace fs = std::filesystem;

std::string readAll(const fs::path& p) { return ReadFile(p).value_or(""); }

// Output of ffmpeg (standard output only), empty when it fails.
std::string ffmpegOut(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error"});
    auto r = RunCapture(Command{.program = mt::RealTool("ffmpeg"), .args = args});
    return r && r->status.Ok() ? r->out : "";
}

// The grey levels of the frame shown at `t`.
std::string frameAt(const fs::path& video, double t) {
    return ffmpegOut({"-ss", fmt::format("{:.3f}", t), "-i", video.string(), "-frames:v", "1", "-f", "rawvideo",
                      "-pix_fmt", "gray", "-"});
}

// How many pixels of rows [from, to) differ by more than a quarter of the grey scale: the encoder
// moves a pixel by a few levels, a letter drawn over it by far more.
size_t changed(const std::string& a, const std::string& b, int width, int from, int to) {
    size_t n = 0;
    for (size_t i = static_cast<size_t>(from * width);
         i < static_cast<size_t>(to * width) && i < a.size() && i < b.size(); ++i)
        n += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) > 64;
    return n;
}

class SubtitleRender : public mt::MontageSandbox {
  protected:
    void SetScript(const std::string& path, const std::string& text) {
        auto r = store_->Update(id_, [&](Project& p) -> Result<> {
            p.media[path].source["prompt"] = json::Value(text);
            p.media[path].source["kind"] = json::Value("voice");
            return {};
        });
        ASSERT_TRUE(r) << r.error().text;
    }
    // Three seconds of picture in two languages, a voice in each from 0.5 s to 2 s: the French
    // one says its script, the English one shows its own text.
    void TwoLanguages() {
        Place("take.mp4", "plans/take.mp4");
        Place("red.mp4", "plans/red.mp4");
        Place("voice-fr.wav", "audio/voix/fr.wav");
        Place("voice-en.wav", "audio/voix/en.wav");
        SetScript("audio/voix/fr.wav", "Bonjour à tous, et bienvenue dans l'atelier.");
        SetScript("audio/voix/en.wav", "Welcome to the workshop.");
        SetMontage(Montage{
            .clips = {{.id = "c1", .path = "plans/take.mp4", .duration = 2},
                      {.id = "c2", .path = "plans/red.mp4", .duration = 1}},
            .audio = {{.id = "a1", .kind = "voice", .path = "audio/voix/fr.wav", .at = 0.5, .volume = 1, .lang = "fr"},
                      {.id = "a2",
                       .kind = "voice",
                       .path = "audio/voix/en.wav",
                       .at = 0.5,
                       .volume = 1,
                       .lang = "en",
                       .subtitle = "Hello & welcome <all>"}},
            .width = 360,
            .height = 640,
            .fps = 25,
            .outputName = "Atelier",
            .languages = {"fr", "en"}});
    }
    // Two seconds of picture, 360×640, with a French voice from the start (saying `script` when
    // one is given): rendered once as it is, then left set to burn its subtitles. The plain
    // render, for the burned ones to be compared with.
    Job PlainThenBurned(const std::string& script) {
        Place("take.mp4", "plans/take.mp4");
        Place("voice-fr.wav", "audio/voix/fr.wav");
        if (!script.empty()) SetScript("audio/voix/fr.wav", script);
        Montage m{.clips = {{.id = "c1", .path = "plans/take.mp4", .duration = 2}},
                  .audio = {{.id = "a1", .kind = "voice", .path = "audio/voix/fr.wav", .volume = 1}},
                  .width = 360,
                  .height = 640,
                  .fps = 25};
        SetMontage(m);
        Job plain = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
        m.burnSubtitles = true;
        SetMontage(m);
        return plain;
    }
};

TEST_F(SubtitleRender, FinalRendersOfTwoLanguagesWriteSidecarsFfmpegReads) {
    TwoLanguages();
    Spy("ffmpeg");
    RenderBatch batch = RenderAll(*store_, *jobs_, id_, false);
    ASSERT_FALSE(batch.error) << batch.error->text;
    ASSERT_EQ(batch.jobs.size(), 2u);
    struct Want {
        std::string lang, srt;
    } wants[] = {
        {"fr", "1\n00:00:00,500 --> 00:00:02,000\nBonjour à tous,\net bienvenue dans l'atelier.\n\n"},
        {"en", "1\n00:00:00,500 --> 00:00:02,000\nHello & welcome <\u200Ball>\n\n"},
    };
    for (size_t i = 0; i < 2; ++i) {
        Job done = Finish(batch.jobs[i]);
        ASSERT_EQ(done.status, "done") << done.error;
        ASSERT_EQ(done.outputs.size(), 3u);
        const std::string& mp4 = done.outputs[0];
        ASSERT_TRUE(std::regex_match(
            mp4, std::regex("exports/" + wants[i].lang + "/atelier-" + wants[i].lang + R"(-\d{8}-\d{4}\.mp4)")))
            << mp4;
        const std::string stem = mp4.substr(0, mp4.size() - 4);
        EXPECT_EQ(done.outputs[1], stem + ".srt");
        EXPECT_EQ(done.outputs[2], stem + ".vtt");
        const fs::path srt = folder_ / done.outputs[1], vtt = folder_ / done.outputs[2];
        EXPECT_EQ(readAll(srt), wants[i].srt);
        EXPECT_EQ(fs::status(srt).permissions() & fs::perms::all, fs::perms(0644));

        // ffmpeg reads both as one cue of 1.5 s at 0.5 s, with the same text.
        for (const fs::path& file : {srt, vtt}) {
            auto packets = RunCapture(Command{.program = mt::RealTool("ffprobe"),
                                              .args = {"-v", "error", "-show_entries", "packet=pts_time,duration_time",
                                                       "-of", "csv=p=0", file.string()}});
            ASSERT_TRUE(packets && packets->status.Ok()) << file;
            EXPECT_EQ(packets->out, "0.500000,1.500000\n") << file;
            std::string read = ffmpegOut({"-i", file.string(), "-f", "srt", "-"});
            std::erase(read, '\r');  // ffmpeg ends the lines inside a cue with CR LF
            std::string want = wants[i].srt;
            if (file.extension() == ".vtt") want = std::regex_replace(want, std::regex("\u200B"), "");
            EXPECT_EQ(read, want) << file;
        }
        EXPECT_NEAR(mt::Probe(folder_ / mp4).duration, 3.0, 0.1);
    }
    // Not burned: the video is still only copied once the segments exist.
    for (auto& c : Calls("ffmpeg")) EXPECT_EQ(c.find("subtitles="), std::string::npos) << c;
}

TEST_F(SubtitleRender, BurnedRenderDiffersFromThePlainOneOnlyWhereACueShows) {
    Job plain = PlainThenBurned("Des sous-titres dans l'image.");
    ASSERT_EQ(plain.status, "done") << plain.error;
    Spy("ffmpeg");
    Job burned = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
    ASSERT_EQ(burned.status, "done") << burned.error;
    ASSERT_EQ(burned.outputs.size(), 3u);
    EXPECT_EQ(burned.progress, 1);
    EXPECT_TRUE(burned.detail.starts_with("Sous-titres ")) << burned.detail;
    // The projects root holds a single quote: the filter names the file escaped.
    size_t passes = 0;
    for (auto& c : Calls("ffmpeg")) passes += c.find("subtitles=filename=") != std::string::npos;
    EXPECT_EQ(passes, 1u);

    const fs::path a = folder_ / plain.outputs[0], b = folder_ / burned.outputs[0];
    mt::Probed pb = mt::Probe(b);
    EXPECT_NEAR(pb.duration, mt::Probe(a).duration, 0.05);
    EXPECT_EQ(std::make_pair(pb.width, pb.height), std::make_pair(360, 640));
    EXPECT_EQ(pb.audio, "aac");

    // The cue shows from 0 to 1.5 s, in the lower part of the picture.
    const std::string inA = frameAt(a, 0.8), inB = frameAt(b, 0.8), outA = frameAt(a, 1.8), outB = frameAt(b, 1.8);
    ASSERT_EQ(inA.size(), 360u * 640u);
    ASSERT_EQ(inB.size(), inA.size());
    EXPECT_GT(changed(inA, inB, 360, 480, 640), 200u);
    EXPECT_LT(changed(inA, inB, 360, 0, 480), 20u);
    EXPECT_LT(changed(outA, outB, 360, 0, 640), 20u);
}

// The rows of the picture where `b` differs from `a`: where a cue was drawn.
std::pair<int, int> drawnRows(const std::string& a, const std::string& b, int width, int height) {
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y)
        if (changed(a, b, width, y, y + 1) > 2) {
            if (first < 0) first = y;
            last = y;
        }
    return {first, last};
}

TEST_F(SubtitleRender, BackslashesAreDrawnAsTheSidecarsSayThem) {
    Job plain = PlainThenBurned("");
    ASSERT_EQ(plain.status, "done") << plain.error;
    // The same line with slashes, which the text renderer takes as they are, shows how it must look.
    std::map<std::string, std::pair<int, int>> rows;
    for (std::string text : {R"(C:\Nadia\homework)", "C:/Nadia/homework"}) {
        SetScript("audio/voix/fr.wav", text);
        Job burned = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
        ASSERT_EQ(burned.status, "done") << burned.error;
        std::string srt;
        for (auto& o : burned.outputs)
            if (o.ends_with(".srt")) srt = readAll(folder_ / o);
        EXPECT_NE(srt.find("\n" + text + "\n"), std::string::npos) << srt;  // the sidecar as it was
        rows[text] =
            drawnRows(frameAt(folder_ / plain.outputs[0], 0.8), frameAt(folder_ / burned.outputs[0], 0.8), 360, 640);
        EXPECT_GT(rows[text].first, 400) << text;
    }
    // One line, as high as the other ("\N" drew a line break, and lost its letter).
    const auto [bFirst, bLast] = rows[R"(C:\Nadia\homework)"];
    const auto [sFirst, sLast] = rows["C:/Nadia/homework"];
    EXPECT_NEAR(bFirst, sFirst, 3);
    EXPECT_NEAR(bLast, sLast, 3);
}

TEST_F(SubtitleRender, PreviewTrackFollowsTheVoicesAndGoesWithThem) {
    TwoLanguages();
    Job fr = Finish(*RenderMontage(*store_, *jobs_, id_, true, "fr"));
    ASSERT_EQ(fr.status, "done") << fr.error;
    EXPECT_EQ(fr.outputs,
              (std::vector<std::string>{"montage/apercu-fr.mp4", "montage/apercu-fr.srt", "montage/apercu-fr.vtt"}));
    EXPECT_EQ(readAll(folder_ / "montage/apercu-fr.vtt"),
              "WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nBonjour à tous,\net bienvenue dans l'atelier.\n\n");

    // Burning is for final renders: the preview shows its cues through the player's track.
    auto r = store_->Update(id_, [](Project& p) -> Result<> {
        p.montage.burnSubtitles = true;
        p.montage.audio.erase(p.montage.audio.begin());  // the French voice goes
        return {};
    });
    ASSERT_TRUE(r);
    Spy("ffmpeg");
    Job again = Finish(*RenderMontage(*store_, *jobs_, id_, true, "fr"));
    ASSERT_EQ(again.status, "done") << again.error;
    EXPECT_EQ(again.outputs, std::vector<std::string>{"montage/apercu-fr.mp4"});
    EXPECT_FALSE(fs::exists(folder_ / "montage/apercu-fr.vtt"));
    EXPECT_FALSE(fs::exists(folder_ / "montage/apercu-fr.srt"));
    for (auto& c : Calls("ffmpeg")) EXPECT_EQ(c.find("subtitles="), std::string::npos) << c;
}

TEST_F(SubtitleRender, AVoiceKeptInTheEspaceSaysItsScript) {
    auto espace = store_->Create({.name = "Marque", .kind = "espace"});
    ASSERT_TRUE(espace) << espace.error().text;
    ASSERT_TRUE(store_->Update(id_, [&](Project& p) -> Result<> {
        p.parent = espace->id;
        return {};
    }));
    const fs::path brand = root_ / espace->id;
    fs::create_directories(brand / "audio/voix");
    fs::copy_file(mt::SourceMedia() / "voice-fr.wav", brand / "audio/voix/signature.wav");
    ASSERT_TRUE(store_->Update(espace->id, [](Project& p) -> Result<> {
        p.media["audio/voix/signature.wav"].source["prompt"] = json::Value("Lumen, la lumière qui reste.");
        return {};
    }));
    Place("take.mp4", "plans/take.mp4");
    SetMontage(Montage{
        .clips = {{.id = "c1", .path = "plans/take.mp4", .duration = 2}},
        .audio = {{.id = "a1", .kind = "voice", .path = "espace/audio/voix/signature.wav", .at = 0.25, .volume = 1}},
        .width = 360,
        .height = 640,
        .fps = 25});
    Job done = Finish(*RenderMontage(*store_, *jobs_, id_, false, ""));
    ASSERT_EQ(done.status, "done") << done.error;
    ASSERT_EQ(done.outputs.size(), 3u);
    EXPECT_EQ(readAll(folder_ / done.outputs[1]), "1\n00:00:00,250 --> 00:00:01,750\nLumen, la lumière qui reste.\n\n");
    std::string read = ffmpegOut({"-i", (folder_ / done.outputs[2]).string(), "-f", "srt", "-"});
    EXPECT_EQ(read, "1\n00:00:00,250 --> 00:00:01,750\nLumen, la lumière qui reste.\n\n");
}

TEST(SubtitlesFilter, EscapesTheFileNameForBothReadingsAndSizesTheType) {
    EXPECT_EQ(
        SubtitlesFilter("/p/l'a:b,c[d].srt", 1080, 1920),
        R"(subtitles=filename=/p/l\\\'a\\:b\,c\[d\].srt:force_style=FontSize=7\,Outline=1.5\,Shadow=0\,MarginV=24)");
    EXPECT_NE(SubtitlesFilter("/x.srt", 1920, 1080).find("FontSize=16"), std::string::npos);
    EXPECT_NE(SubtitlesFilter("/x.srt", 1080, 1080).find("FontSize=14"), std::string::npos);
}

}  // namespace
}  // namespace studio
