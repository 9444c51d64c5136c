#include "studio/projects/incoming.h"
#include "studio/projects/reservation.h"
#include "studio/projects/naming.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/unicode.h"
#include "studio/testing/testing.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

struct TextCase {
    std::string_view in, want;
};

TEST(Slug, Cases) {
    static const TextCase cases[] = {
        {"Été 2025 — Lancement!", "ete-2025-lancement"},
        {"!!!", ""},
        {"", ""},
        {"  Deux  mots ", "deux-mots"},
        {"ÀÉÎÕÜ ç Ñ", "aeiou-c-n"},
        {"ÅNGSTRÖM", "angstrom"},
        {"e\xcc\x81te\xcc\x81", "ete"},   // already decomposed: the marks vanish, no "-"
        {"\xc4\xb0stanbul", "istanbul"},  // İ lower-cases to a plain i
        {"Straße", "stra-e"},             // ß has no decomposition
        {"日本語 2", "2"},
        {"\xff\xfe"
         "abc\xc3",
         "abc"},  // bytes that are not UTF-8 separate like punctuation
        {"a_b.c/d", "a-b-c-d"},
        {"---x---", "x"},
        {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb"),
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},  // cut at 48 leaves a "-", trimmed
        {"0123456789012345678901234567890123456789012345678901234", "012345678901234567890123456789012345678901234567"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Slug(in), want) << in;
}

TEST(LowerText, UnicodeSimpleLowering) {
    EXPECT_EQ(LowerText("ÉTÉ Été ABC"), "été été abc");
    EXPECT_EQ(LowerText("ΣΑΣ"), "σασ");
    EXPECT_EQ(LowerText("a\xff"
                        "B"),
              "a\xff"
              "b");
}

TEST(KindOf, Cases) {
    static const TextCase cases[] = {
        {"a.PNG", "image"},    {"b.heic", "image"},    {"x/y/c.JpEg", "image"},
        {".png", "image"},     {"c.MKV", "video"},     {"d.m4v", "video"},
        {"e.ogg", "audio"},    {"f.FLAC", "audio"},    {"g.pdf", "document"},
        {"h.yml", "document"}, {"i.vtt", "document"},  {"j.json", "document"},
        {"k.zip", "other"},    {"noext", "other"},     {"dir.png/file", "other"},
        {"l.tar.gz", "other"}, {"m.png.exe", "other"}, {"trailing.", "other"},
        {"", "other"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(KindOf(in), want) << in;
}

class UniquePathTest : public ::testing::Test {
  protected:
    UniquePathTest() {
        folder = box.dir / "f";
        fs::create_directories(folder);
        for (auto name : {"photo-ete.jpg", "clip.mp4", "clip-2.mp4", "fichier.png"})
            std::ofstream(folder / name) << "x";
        fs::create_directory(folder / "plans");
    }
    testing::StoreSandbox box;
    fs::path folder;
};

TEST_F(UniquePathTest, Cases) {
    static const TextCase cases[] = {
        {"Photo Été.JPG", "photo-ete-2.jpg"},
        {".png", "fichier-2.png"},
        {"My Photo.PNG", "my-photo.png"},
        {"clip.MP4", "clip-3.mp4"},
        {"archive.tar.GZ", "archive-tar.gz"},
        {"noext", "noext"},
        {"Plans", "plans-2"},           // a folder takes the name as much as a file
        {"a/b/../c.png", "a-b-c.png"},  // path elements in a name are only characters
        {"..", "fichier."},
        {"x.p\0ng"sv, "x.png"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(UniquePath(folder, in), folder / want) << in;
}

TEST_F(UniquePathTest, ReservationsRacingForOneNameAllGetTheirOwnFile) {
    constexpr int kThreads = 16;
    // Released together, so that they all see the same names free: only the exclusive creation
    // keeps two of them from taking one. Several rounds, since a race may be won by luck.
    for (int round = 0; round < 20; ++round) {
        const std::string name = "Même Nom " + std::to_string(round) + ".WAV";
        const std::string slug = "meme-nom-" + std::to_string(round);
        std::vector<fs::path> got(kThreads);
        std::latch start(kThreads);
        {
            std::vector<std::jthread> ts;
            for (int i = 0; i < kThreads; ++i)
                ts.emplace_back([&, i] {
                    start.arrive_and_wait();
                    auto p = ReservePath(folder, name);
                    if (p) got[i] = *p;
                });
        }
        std::set<fs::path> distinct(got.begin(), got.end());
        ASSERT_EQ(distinct.size(), size_t(kThreads)) << name;
        EXPECT_TRUE(distinct.contains(folder / (slug + ".wav")));
        EXPECT_TRUE(distinct.contains(folder / (slug + "-16.wav")));
        for (auto& p : got) EXPECT_TRUE(fs::is_regular_file(p)) << p;
    }
    EXPECT_FALSE(ReservePath(box.dir / "missing-folder", "a.png"));
}

// One request's names carry on where the last search for the same name stopped: existing
// entries are still skipped, no name is given twice, and other names start from the beginning.
TEST_F(UniquePathTest, FreeNamesContinueTheirSearch) {
    FreeNames names(folder);
    std::vector<std::string> got;
    for (auto name : {"clip.mp4", "Clip.MP4", "photo.png", "clip.mp4"}) got.push_back(names.Next(name).filename());
    EXPECT_EQ(got, (std::vector<std::string>{"clip-3.mp4", "clip-4.mp4", "photo.png", "clip-5.mp4"}));
    std::ofstream(folder / "clip-6.mp4") << "taken meanwhile";
    EXPECT_EQ(names.Next("clip.mp4"), folder / "clip-7.mp4");
    EXPECT_EQ(names.Next("photo.png"), folder / "photo-2.png");  // photo.png was proposed, even if unused
}

// The file is invisible under its own name until it is committed; dropped, it leaves nothing.
TEST_F(UniquePathTest, IncomingFilesAppearOnlyWhole) {
    FreeNames names(folder);
    {
        auto in = IncomingFile::Create(folder);
        ASSERT_TRUE(in);
        ASSERT_EQ(::write((*in)->Fd(), "abc", 3), 3);
        EXPECT_TRUE(IsIncomingName((*in)->Path().filename().string())) << (*in)->Path();
    }
    auto in = IncomingFile::Create(folder);
    ASSERT_TRUE(in);
    ASSERT_EQ(::write((*in)->Fd(), "whole", 5), 5);
    auto path = (*in)->Commit(names, "clip.mp4");
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, folder / "clip-3.mp4");
    EXPECT_EQ(*ReadFile(*path), "whole");
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"photo-ete.jpg", "clip.mp4", "clip-2.mp4", "clip-3.mp4", "fichier.png", "plans"}));
    EXPECT_FALSE(IncomingFile::Create(box.dir / "missing-folder"));
}

// At start, leftovers of writers that are gone are removed; a running writer's file stays.
TEST(IncomingLeftovers, OnlyThoseOfFinishedWritersGo) {
    testing::Sandbox box;
    fs::create_directories(box / "film/plans");
    fs::create_directories(box / "film/connaissances");
    pid_t gone = 0;
    if (pid_t child = fork(); child == 0) _exit(0);
    else waitpid(gone = child, nullptr, 0);
    const std::string dead = ".incoming-" + std::to_string(gone) + "-1.part";
    const std::string alive = ".incoming-" + std::to_string(getppid()) + "-1.part";
    for (const std::string& rel :
         {"film/plans/" + dead, "film/connaissances/" + dead, "film/plans/" + alive, std::string("film/plans/a.mp4"),
          std::string("film/plans/.incoming-x.mp4"), "film/autre/" + dead})
        box.Write(rel);
    EXPECT_EQ(RemoveIncomingLeftovers(box.Path()), 3);
    EXPECT_FALSE(fs::exists(box / "film/plans" / dead));
    EXPECT_FALSE(fs::exists(box / "film/connaissances" / dead));
    EXPECT_TRUE(fs::exists(box / "film/plans" / alive));
    EXPECT_TRUE(fs::exists(box / "film/plans/a.mp4"));
    EXPECT_TRUE(fs::exists(box / "film/plans/.incoming-x.mp4"));
    EXPECT_FALSE(fs::exists(box / "film/autre" / dead));  // a folder of the director's own: swept too
}

// Claims of outputs left by a studio that died go at the next start: the marker, the empty claimed
// file and the hidden part. A finished file whose marker was left stays (and is listed again);
// claims of a running studio, and markers that name no claimer, stay whole.
TEST(IncomingLeftovers, ClaimsOfDeadWritersGo) {
    testing::Sandbox box;
    const fs::path dir = box / "film/images-depart";
    fs::create_directories(dir);
    pid_t gone = 0;
    if (pid_t child = fork(); child == 0) _exit(0);
    else waitpid(gone = child, nullptr, 0);
    auto claim = [&](const std::string& name, const std::string& claimer, const std::string& content) {
        box.Write("film/images-depart/." + name + ".reserved", claimer);
        if (content != "-") box.Write("film/images-depart/" + name, content);
    };
    claim("cut.jpg", std::to_string(gone), "");
    box.Write("film/images-depart/.cut.jpg.part.jpg", "half a frame");
    claim("whole.jpg", std::to_string(gone), "a finished frame");
    claim("lost.jpg", std::to_string(gone), "-");
    claim("running.jpg", std::to_string(getppid()), "");
    claim("old.jpg", "", "");
    auto mine = Reservation::Claim(dir, "mine.jpg");
    ASSERT_TRUE(mine);

    EXPECT_EQ(RemoveIncomingLeftovers(box.Path()), 5);
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"whole.jpg", "running.jpg", ".running.jpg.reserved", "old.jpg",
                                           ".old.jpg.reserved", "mine.jpg", ".mine.jpg.reserved"}));
}

// After a kill at any moment of any job, the next start leaves nothing half-made, wherever the
// job wrote: a standard folder, a language's exports, a folder of the director's own, the working
// folder. The writer may even be dead but not yet reaped (a zombie). What live writers hold, and
// finished files, stay.
TEST(IncomingLeftovers, CrashTableThenARestart) {
    testing::Sandbox box;
    pid_t gone = 0;
    if (pid_t child = fork(); child == 0) _exit(0);
    else waitpid(gone = child, nullptr, 0);
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_TRUE(testing::WaitFor([&] {  // ended, and left unreaped until the end of the test
        auto stat = ReadFile("/proc/" + std::to_string(zombie) + "/stat");
        return stat && stat->find(") Z ") != std::string::npos;
    }));
    auto scratch = [](const std::string& name, pid_t writer, const std::string& ext) {
        return "." + name + "~scratch-" + std::to_string(writer) + "-9f~" + ext;
    };
    struct Case {
        std::string folder;
        std::string name, content;  // content "dir" makes a folder with a file in it
        bool stays;
    };
    std::vector<Case> cases;
    for (std::string folder : {"film/exports", "film/exports/fr", "film/mes-essais/v2"}) {
        for (pid_t writer : {gone, zombie}) {
            std::string w = std::to_string(writer);
            std::string film = "spot-" + w + ".mp4";
            cases.push_back({folder, "." + film + ".reserved", w, false});            // a final's claim …
            cases.push_back({folder, film, "", false});                               // … its empty file
            cases.push_back({folder, scratch(film, writer, ".mp4"), "half", false});  // the assembly
            cases.push_back({folder, scratch(film, writer, ".m4a"), "half", false});  // the sound mixed aside
            cases.push_back({folder, scratch(film, writer, ".srt"), "1\n", false});   // sidecars being written
            cases.push_back({folder, ".incoming-" + w + "-1.part", "half", false});
        }
        cases.push_back({folder, "." + std::string("fini.mp4") + ".reserved", std::to_string(gone), false});
        cases.push_back({folder, "fini.mp4", "a whole film", true});  // finished, its marker left
        cases.push_back({folder, scratch("vivant.mp4", getpid(), ".mp4"), "busy", true});
        cases.push_back({folder, "a.mp4", "a film", true});
    }
    cases.push_back({"film/.studio/segments", scratch("0123abcd.mp4", gone, ".mp4"), "half", false});
    cases.push_back({"film/.studio/segments", scratch("concat.txt", zombie, ".txt"), "file 'x'", false});
    cases.push_back({"film/.studio/segments", scratch("graph.txt", gone, ".txt"), "[1:a]anull[aout]", false});
    cases.push_back({"film/.studio/segments", "0123abcd.mp4", "a segment", true});
    cases.push_back({"film/plans", scratch("plan.mp4", gone, ".mp4"), "half a take", false});  // an engine's
    // Previews in the cache, contact sheets and cloud downloads: written under their target's
    // scratch name too, so a dead writer's go and a live one's stay.
    for (auto [folder, target] : {std::pair{"film/.studio/cache", std::string("0123abcd.jpg")},
                                  {"film/.studio/cache", std::string("4567ef01.png")},
                                  {"film/controle", std::string("plan-01-planche.jpg")},
                                  {"film/plans", std::string("plan-02.mp4")},
                                  {"film/images-depart", std::string("cadre.png")}}) {
        const std::string ext = fs::path(target).extension().string();
        cases.push_back({folder, scratch(target, gone, ext), "half", false});
        cases.push_back({folder, scratch(target, zombie, ext), "half", false});
        cases.push_back({folder, scratch(target, getpid(), ext), "busy", true});
        cases.push_back({folder, target, "whole", true});
    }
    for (auto& c : cases) box.Write(c.folder + "/" + c.name, c.content);

    RemoveIncomingLeftovers(box.Path());
    for (auto& c : cases) EXPECT_EQ(fs::exists(box / c.folder / c.name), c.stays) << c.folder << "/" << c.name;

    // The voice tool's folder in the temporary folder, with what the tool wrote.
    const fs::path tmp = box / "tmp";
    fs::create_directories(tmp / scratch("studio-tts", zombie, ""));
    box.Write("tmp/" + scratch("studio-tts", zombie, "") + "/voice_000.wav", "RIFF");
    box.Write("tmp/" + scratch("orvalis-mix", gone, ".nut"), "");
    box.Write("tmp/" + scratch("orvalis-mix", getpid(), ".nut"), "");
    box.Write("tmp/other.txt", "not ours");
    EXPECT_EQ(RemoveScratchLeftovers(tmp), 3);
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{scratch("orvalis-mix", getpid(), ".nut"), "other.txt"}));
    waitpid(zombie, nullptr, 0);
}

TEST(ScratchPath, HiddenBesideItsTargetNamingItsWriter) {
    const fs::path p = ScratchPath("/p/exports/spot.mp4", ".m4a");
    EXPECT_EQ(p.parent_path(), "/p/exports");
    const std::string name = p.filename().string();
    EXPECT_TRUE(name.starts_with(".spot.mp4~scratch-" + std::to_string(getpid()) + "-")) << name;
    EXPECT_TRUE(name.ends_with("~.m4a")) << name;
    EXPECT_TRUE(IsScratchName(name));
    EXPECT_NE(ScratchPath("/p/exports/spot.mp4", ".m4a"), p);
    for (const char* n : {"spot.mp4", ".spot.mp4", ".a~scratch-x-1~.mp4", "a~scratch-12-1~.mp4", ".a~scratch-12~"})
        EXPECT_FALSE(IsScratchName(n)) << n;
}

TEST(NewID, PrefixedLowerHexNeverRepeated) {
    std::set<std::string> seen;
    std::mutex mu;
    {
        std::vector<std::jthread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&] {
                for (int i = 0; i < 5000; ++i) {
                    auto id = NewID("ap");
                    std::lock_guard l(mu);
                    seen.insert(id);
                }
            });
    }
    EXPECT_EQ(seen.size(), 20000u);
    for (auto& id : seen) {
        ASSERT_TRUE(id.starts_with("ap"));
        auto hex = id.substr(2);
        ASSERT_GE(hex.size(), 1u);
        ASSERT_LE(hex.size(), 10u);
        ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ASSERT_TRUE(hex.size() == 1 || hex[0] != '0') << id;
    }
    EXPECT_EQ(NewID("").find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace studio
