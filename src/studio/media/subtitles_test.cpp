// How voice scripts become cues: the cutting into lines and cues, their timing inside each clip,
// and the text files they are written as.
#include "studio/media/subtitles.h"

#include <gtest/gtest.h>

#include <map>

#include "studio/core/unicode.h"
#include "studio/media/montage_fixture.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

// Undoes the layout so that cues can be compared with running text: a line break and a cue
// boundary each become one space. A word cut by SplitCues therefore comes back with a space at
// each cut, and a right-to-left mark put in by the layout would stay in the result.
std::string joinedLines(const std::vector<std::string>& cues) {
    std::string out;
    for (auto& c : cues) {
        for (char ch : c) out += ch == '\n' ? ' ' : ch;
        out += ' ';
    }
    // Each cue adds a space after itself, so the last one is surplus. With no cues the string is
    // empty, and pop_back on it would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(SplitCues, Cases) {
    // 60 letters become a piece of 42 and a glued piece of 18. With " fin" the second line is 18 +
    // 1 + 3 = 22 wide, and the cut is the one break that keeps both lines within 42.
    const std::string word60(60, 'w');
    // `want` holds one string per cue, with "\n" inside for its line break. The even-lines case
    // breaks 26/22, where greedy filling would give 42/6. In the case with a comma, 27/31 costs 31
    // thanks to the clause bonus, while the more even 30/28 costs 38; its next sentence would need
    // a third line, so it opens a new cue.
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> want;
    } cases[] = {
        {"a short sentence is one line", "Bonjour à tous.", {"Bonjour à tous."}},
        {"only white space gives nothing", "  \n\t ", {}},
        {"white space of any kind is one space", "Le  soir\r\ntombe.\u00a0Enfin", {"Le soir tombe. Enfin"}},
        {"two lines come out even, not greedy",
         "La lumière reste accrochée aux toits de la ville.",
         {"La lumière reste accrochée\naux toits de la ville."}},
        {"a sentence that fits joins the cue before it",
         "Le soir tombe sur la ville et la lumière reste sur les toits. Puis la nuit.",
         {"Le soir tombe sur la ville et la lumière\nreste sur les toits. Puis la nuit."}},
        {"one that does not starts a new cue",
         "Le soir tombe sur la ville, la lumière reste sur les toits. Puis la nuit vient sur le port.",
         {"Le soir tombe sur la ville,\nla lumière reste sur les toits.", "Puis la nuit vient sur le port."}},
        {"decomposed accents are composed and count once",
         "Cafe\u0301 de\u0301ja\u0300 servi, the\u0301 a\u0300 la menthe, pa\u0302te\u0301s.",
         {"Café déjà servi, thé à la menthe, pâtés."}},
        {"Arabic marks do not count: 64 code points, 38 characters, one line",
         "بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ وَالصَّلَاةُ وَالسَّلَامُ",
         {"بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ وَالصَّلَاةُ وَالسَّلَامُ"}},
        {"Arabic is broken between words in reading order",
         "مرحبًا بكم في هذه الدورة التدريبية الجديدة حول المونتاج",
         {"مرحبًا بكم في هذه الدورة\nالتدريبية الجديدة حول المونتاج"}},
        {"a right-to-left line opening with a Latin word is marked",
         "Orvalis يساعدك على المونتاج",
         {"\u200FOrvalis يساعدك على المونتاج"}},
        {"a word longer than a line is cut",
         word60 + " fin",
         {std::string(42, 'w') + "\n" + std::string(18, 'w') + " fin"}},
        {"bytes that are not UTF-8 are shown as replacement characters", "Bon\xffjour \xc3", {"Bon\uFFFDjour \uFFFD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCues(c.script), c.want) << c.name;
}

// Whatever the script: no more than two lines of 42 characters, nothing lost or reordered.
TEST(SplitCues, LongScriptsKeepTheLimitsAndEveryWord) {
    // The third script tests cuts that run across cues: 200 letters make four pieces of 42 and one
    // of 32. Greedy lines are then four full ones, "x… et" at 35 and the y word at 11, six lines
    // and so three cues.
    const std::string scripts[] = {
        "Bienvenue dans ce cours sur le montage vidéo. Nous verrons comment placer les voix, la musique et les "
        "bruitages sur la timeline, puis comment rendre le film dans chaque langue, avec ses sous-titres et son "
        "mixage normalisé. À la fin, vous saurez publier votre vidéo en quelques clics !",
        "في هذه الدورة سنتعلم كيفية وضع الأصوات والموسيقى والمؤثرات الصوتية على الخط الزمني، ثم كيفية إخراج "
        "الفيلم بكل لغة مع ترجمته. في النهاية ستتمكن من نشر الفيديو الخاص بك ببضع نقرات فقط؟ نعم بالتأكيد.",
        std::string(200, 'x') + " et " + std::string(10, 'y') + ".",
    };
    for (const auto& s : scripts) {
        auto cues = SplitCues(s);
        // Demands at least three cues, so that the limits are checked across cue boundaries and
        // not just inside one cue.
        ASSERT_GT(cues.size(), 2u) << s;
        for (auto& cue : cues) {
            // Width is counted in graphemes, the unit SplitCues uses; bytes or code points would
            // overcount Arabic with its marks. A "\n" starts a new line and is not counted itself.
            size_t lines = 1, width = 0;
            for (auto g : Graphemes(cue)) {
                if (g == "\n") ++lines, width = 0;
                else EXPECT_LE(++width, kCueLineCharacters) << cue;
            }
            EXPECT_LE(lines, kCueLines) << cue;
        }
        // DisplayText is the clean-up SplitCues applies before it cuts, so both sides start from
        // the same characters. Comparing one whole string shows a lost, doubled or moved word
        // alike.
        std::string flat = joinedLines(cues), want = DisplayText(s);
        // joinedLines leaves a space at each cut inside the long word, which the source does not
        // have. Dropping spaces on both sides still checks the letters and their order, but not
        // the spacing of this script.
        if (s.starts_with("xxx")) {  // a cut word comes back without its cuts
            std::erase(flat, ' ');
            std::erase(want, ' ');
        }
        EXPECT_EQ(flat, want);
    }
}

// Stands in for measuring real files: a path is looked up exactly as written, and an unknown one
// has length 0. The map is captured by value because the returned function outlives the parameter.
MeasureDuration lengths(std::map<std::string, double> m) {
    return [m](const std::filesystem::path& p) {
        auto it = m.find(p.string());
        return it == m.end() ? 0.0 : it->second;
    };
}

// A comparable copy of Cue, which has no equality of its own. Times are compared exactly; this
// works because BuildCues divides whole milliseconds by 1000, which gives the same double as a
// literal such as 5.999.
struct Want {
    double start, end;
    std::string text;
    std::vector<std::string> clips;
    bool operator==(const Want&) const = default;
};
// GoogleTest finds this operator when a comparison fails and prints the cues readably instead of
// as raw bytes.
std::ostream& operator<<(std::ostream& o, const Want& w) {
    o << "{" << w.start << ", " << w.end << ", \"" << w.text << "\", [";
    for (auto& c : w.clips) o << c << " ";
    return o << "]}";
}

TEST(BuildCues, Timing) {
    // Two cues of 80 and 20 characters: four fifths and one fifth of a clip's file.
    const std::string a40(40, 'a'), b39(39, 'b'), c19(19, 'c');
    // The first sentence is 40 + 1 + 40 wide and fills two lines. The second cannot join it, as 40
    // + 1 + 20 exceeds 42 and would need a third line. The line break is not weighed, hence 80 and
    // 20.
    const std::string two = a40 + " " + b39 + ". " + c19 + ".";
    const std::string first = a40 + "\n" + b39 + ".", second = c19 + ".";
    // The music file has a script on purpose: when its clip gives no cue, the reason is its kind
    // and not a missing text. The path "v/none.mp3" is the reverse, with a length below but no
    // script here.
    const std::map<std::string, std::string> scripts = {
        {"v/two.mp3", two},        {"v/hello.mp3", "Bonjour."}, {"v/world.mp3", "Le monde."},
        {"v/ar.mp3", "مرحبا بكم"}, {"m/bed.mp3", "piano doux"},
    };
    const auto files = lengths({{"v/two.mp3", 5},
                                {"v/hello.mp3", 4},
                                {"v/world.mp3", 4},
                                {"v/ar.mp3", 2},
                                {"v/none.mp3", 3},
                                {"m/bed.mp3", 30}});
    auto voice = [](std::string id, std::string path, double at, std::string lang = "") {
        return AudioClip{.id = id, .kind = "voice", .path = path, .at = at, .volume = 1, .lang = lang};
    };
    // Worked example for a clip at 2 s with a 5 s file: the first cue gets 80/100 of 5000 ms, so
    // 2000 to 6000, and the second ends at 7000. With a total of 5.9999 the video's end is floored
    // to 5999 ms, which cuts the first cue there and leaves nothing of the second.
    struct Case {
        const char* name;
        std::vector<AudioClip> clips;
        std::string lang;
        double total;
        std::vector<Want> want;
    };
    // The file's span starts at 0 - 1 = -1 s, so the cues lie at -1 to 3 and 3 to 4, and the first
    // is clipped to start at 0.
    AudioClip trimmed = voice("a1", "v/two.mp3", 0);
    trimmed.trim = 1;  // the first second of the file, most of the first cue's words, is not heard
    // The words are spread over the 5 s of the file and not over this length; otherwise the first
    // cue would last 16 s instead of 4.
    AudioClip lengthened = voice("a1", "v/two.mp3", 1);
    lengthened.length = 20;  // longer than the file and than the video
    // The clip ends at 3 s. The first cue, due to last until 5, is cut there, and the second would
    // start after the end and is dropped.
    AudioClip shortened = voice("a1", "v/two.mp3", 1);
    shortened.length = 2;
    // Such values do not fit a 64-bit count of milliseconds, so ms() clamps the seconds before it
    // rounds. This clip and the next share a start and a script: if the far trim were ignored, the
    // expected texts would appear twice in each cue.
    AudioClip farLength = voice("a1", "v/two.mp3", 1);
    farLength.length = 1e300;
    AudioClip farTrim = voice("a1", "v/two.mp3", 1);
    farTrim.trim = 1e300;
    // Blanks around the override are trimmed before it is cut into cues. The next clip's override
    // is nothing but blanks, so it trims to empty and the script is used.
    AudioClip overridden = voice("a1", "v/hello.mp3", 0);
    overridden.subtitle = "  Salut !  ";
    AudioClip blankOverride = voice("a1", "v/hello.mp3", 0);
    blankOverride.subtitle = " \n ";
    AudioClip music{.id = "m1", .kind = "music", .path = "m/bed.mp3", .volume = 1};
    // In the overlap case the later voice is listed first, to show that the order comes from the
    // start times. The boundaries 0.5, 2.5, 4.5 and 6.5 give three cues, the middle one with both
    // texts.
    const Case cases[] = {
        {"cues share the clip in proportion to their length",
         {voice("a1", "v/two.mp3", 2)},
         "",
         30,
         {{2, 6, first, {"a1"}}, {6, 7, second, {"a1"}}}},
        {"a clip cut by the video's end loses the words after it",
         {voice("a1", "v/two.mp3", 2)},
         "",
         6.5,
         {{2, 6, first, {"a1"}}, {6, 6.5, second, {"a1"}}}},
        {"a cue that would start after the video's end is left out",
         {voice("a1", "v/two.mp3", 2)},
         "",
         5.9999,
         {{2, 5.999, first, {"a1"}}}},
        {"a trim skips the words of the file's start",
         {trimmed},
         "",
         30,
         {{0, 3, first, {"a1"}}, {3, 4, second, {"a1"}}}},
        {"a length beyond the file shows the file's words, cut at the video",
         {lengthened},
         "",
         5.5,
         {{1, 5, first, {"a1"}}, {5, 5.5, second, {"a1"}}}},
        {"a length shorter than the file shows what it keeps", {shortened}, "", 30, {{1, 3, first, {"a1"}}}},
        {"a clip placed before the video starts with it",
         {voice("a1", "v/hello.mp3", -1)},
         "",
         30,
         {{0, 4, "Bonjour.", {"a1"}}}},
        {"a clip after the video's end gives nothing", {voice("a1", "v/hello.mp3", 12)}, "", 10, {}},
        {"numbers far beyond any film: a start or a trim shows nothing, a length runs to the video's end",
         {voice("a2", "v/hello.mp3", 1e300), farTrim, farLength},
         "",
         5.5,
         {{1, 5, first, {"a1"}}, {5, 5.5, second, {"a1"}}}},
        {"the override wins over the script", {overridden}, "", 30, {{0, 4, "Salut !", {"a1"}}}},
        {"a blank override leaves the script", {blankOverride}, "", 30, {{0, 4, "Bonjour.", {"a1"}}}},
        {"a voice without script, and any other kind, give nothing", {voice("a1", "v/none.mp3", 0), music}, "", 30, {}},
        {"a language keeps its own voices and those of every language",
         {voice("a1", "v/hello.mp3", 0, "fr"), voice("a2", "v/world.mp3", 5, "en"), voice("a3", "v/ar.mp3", 10)},
         "en",
         30,
         {{5, 9, "Le monde.", {"a2"}}, {10, 12, "مرحبا بكم", {"a3"}}}},
        {"a render without language keeps every voice",
         {voice("a1", "v/hello.mp3", 0, "fr"), voice("a2", "v/world.mp3", 5, "en")},
         "",
         30,
         {{0, 4, "Bonjour.", {"a1"}}, {5, 9, "Le monde.", {"a2"}}}},
        {"overlapping voices share the time they overlap, in order",
         {voice("a2", "v/world.mp3", 2.5), voice("a1", "v/hello.mp3", 0.5)},
         "",
         30,
         {{0.5, 2.5, "Bonjour.", {"a1"}},
          {2.5, 4.5, "Bonjour.\nLe monde.", {"a1", "a2"}},
          {4.5, 6.5, "Le monde.", {"a2"}}}},
        {"a voice within another",
         {voice("a1", "v/two.mp3", 0), voice("a2", "v/ar.mp3", 1)},
         "",
         30,
         {{0, 1, first, {"a1"}},
          {1, 3, first + "\nمرحبا بكم", {"a1", "a2"}},
          {3, 4, first, {"a1"}},
          {4, 5, second, {"a1"}}}},
    };
    for (const auto& c : cases) {
        auto script = [&](const AudioClip& a) {
            auto it = scripts.find(a.path);
            return it == scripts.end() ? std::string() : it->second;
        };
        std::vector<Want> got;
        for (auto& cue : BuildCues(c.clips, c.lang, c.total, script, files))
            got.push_back({cue.start, cue.end, cue.text, cue.clips});
        EXPECT_EQ(got, c.want) << c.name;
        // Rules that hold for any input, checked on each case besides its exact result: no empty
        // cue, none past the video's end, none overlapping the one before. The total of 5.9999
        // would break the second rule if the end were rounded to 6 instead of floored.
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_LT(got[i].start, got[i].end) << c.name;
            EXPECT_LE(got[i].end, c.total) << c.name;
            if (i) {
                EXPECT_LE(got[i - 1].end, got[i].start) << c.name;
            }
        }
    }
}

// A voice's script is recorded by whoever made it: the project, or its espace for a file kept
// there and used by several films.
class VoiceScripts : public mediatest::MontageSandbox {};

// Follows both steps of ScriptFromMedia: first the film's own media map under the normalized path,
// then the map of whichever project owns the file that the path leads to.
TEST_F(VoiceScripts, ComeFromTheMediaOfTheProjectOrOfItsEspace) {
    auto espace = store_->Create({.name = "Marque", .kind = "espace"});
    ASSERT_TRUE(espace) << espace.error().text;
    auto film = store_->Create({.name = "Campagne", .parent = espace->id});
    ASSERT_TRUE(film) << film.error().text;
    const fs::path brand = root_ / espace->id, own = root_ / film->id;
    for (const fs::path& f : {own / "audio/voix/own.wav", brand / "audio/voix/brand.wav",
                              brand / "audio/voix/plain.wav", brand / "audio/voix/made-here.wav"}) {
        fs::create_directories(f.parent_path());
        fs::copy_file(mediatest::SourceMedia() / "voice-fr.wav", f);  // 1.5 s
    }
    // Adds a media entry, and a prompt only when one is given. A null prompt leaves an entry
    // without a script, which is a different path through the lookup than having no entry.
    auto record = [&](const std::string& id, const std::string& path, const char* prompt) {
        auto r = store_->Update(id, [&](Project& p) -> Result<> {
            p.media[path].note = "voix";
            if (prompt) p.media[path].source["prompt"] = json::Value(prompt);
            return {};
        });
        ASSERT_TRUE(r) << r.error().text;
    };
    record(film->id, "audio/voix/own.wav", "Bonjour.");
    record(espace->id, "audio/voix/brand.wav", "Notre marque.");
    // Neither of these two entries has a prompt in the espace, so the text expected for
    // made-here.wav can come only from the film's record.
    record(espace->id, "audio/voix/plain.wav", nullptr);
    record(espace->id, "audio/voix/made-here.wav", nullptr);
    // What the film generated into its espace's folder it records under the name it uses.
    record(film->id, "espace/audio/voix/made-here.wav", "Fait ici.");

    // A path with a leading slash does not match the film's map key and is found through its
    // location instead. Doubled slashes and "./" disappear when the path is normalized. An empty
    // `want` means no cue at all, not a cue with empty text.
    struct Case {
        const char* name;
        std::string project, path, subtitle;
        std::vector<std::string> want;
    } cases[] = {
        {"a voice of the project", film->id, "audio/voix/own.wav", "", {"Bonjour."}},
        {"a voice of the project written from its root", film->id, "/audio/voix/own.wav", "", {"Bonjour."}},
        {"a voice of the espace with its script", film->id, "espace/audio/voix/brand.wav", "", {"Notre marque."}},
        {"the espace's name for it, however it is written",
         film->id,
         "espace//audio/./voix/brand.wav",
         "",
         {"Notre marque."}},
        {"a voice of the espace without a script", film->id, "espace/audio/voix/plain.wav", "", {}},
        {"the film's record of a voice it made into its espace",
         film->id,
         "espace/audio/voix/made-here.wav",
         "",
         {"Fait ici."}},
        {"an espace file that does not exist", film->id, "espace/audio/voix/absent.wav", "", {}},
        {"a project without an espace", id_, "espace/audio/voix/brand.wav", "", {}},
        {"the espace's folder reached by climbing", film->id, "../" + espace->id + "/audio/voix/brand.wav", "", {}},
        {"the override wins over the espace's script",
         film->id,
         "espace/audio/voix/brand.wav",
         "Notre maison.",
         {"Notre maison."}},
        {"and gives a voice of the espace without a script its text",
         film->id,
         "espace/audio/voix/plain.wav",
         "Sans script.",
         {"Sans script."}},
    };
    for (const auto& c : cases) {
        auto p = store_->Load(c.project);
        ASSERT_TRUE(p) << p.error().text;
        // The montage is set on the loaded project and passed straight to ProjectCues; the store
        // is not updated, so the cases do not affect each other.
        p->montage.audio = {
            {.id = "a1", .kind = "voice", .path = c.path, .at = 1, .volume = 1, .subtitle = c.subtitle}};
        std::vector<std::string> got;
        // Each text here is one short sentence and so a single cue over the whole clip: it starts
        // at 1 and the file lasts 1.5 s, which is why one pair of times fits every case.
        for (const Cue& cue : ProjectCues(*store_, *p, "", 10)) {
            got.push_back(cue.text);
            // Timed on the file, measured where the path leads.
            EXPECT_EQ(std::make_pair(cue.start, cue.end), std::make_pair(1.0, 2.5)) << c.name;
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(CueFiles, SubRipAndWebVTT) {
    // The second start checks each field of the time: 3661001 ms is 1 h, 1 min, 1 s and 1 ms. Its
    // text has a "<" before a space, which SubRip leaves alone, and one before "/", which gets the
    // zero-width space.
    const std::vector<Cue> cues = {
        {.start = 0.5, .end = 2.25, .text = "Bonjour <b>&\nà tous"},
        {.start = 3661.001, .end = 3662, .text = "A --> B < C </"},
    };
    EXPECT_EQ(SrtText(cues),
              "1\n00:00:00,500 --> 00:00:02,250\nBonjour <\u200Bb>&\nà tous\n\n"
              "2\n01:01:01,001 --> 01:01:02,000\nA --> B < C <\u200B/\n\n");
    // WebVTT takes a dot before the milliseconds and has no cue numbers here. Escaping each ">"
    // also breaks up the "-->" in the text, which would otherwise read as a timing line.
    EXPECT_EQ(VttText(cues),
              "WEBVTT\n\n"
              "00:00:00.500 --> 00:00:02.250\nBonjour &lt;b&gt;&amp;\nà tous\n\n"
              "01:01:01.001 --> 01:01:02.000\nA --&gt; B &lt; C &lt;/\n\n");
    // Without cues both texts are empty; for WebVTT that means not even the header is written.
    EXPECT_EQ(SrtText({}), "");
    EXPECT_EQ(VttText({}), "");
}

}  // namespace
}  // namespace studio
