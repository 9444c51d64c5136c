#include "studio/projects/naming.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "studio/core/unicode.h"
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
        {"e\xcc\x81te\xcc\x81", "ete"},          // already decomposed: the marks vanish, no "-"
        {"\xc4\xb0stanbul", "istanbul"},         // İ lower-cases to a plain i
        {"Straße", "stra-e"},                    // ß has no decomposition
        {"日本語 2", "2"},
        {"\xff\xfe" "abc\xc3", "abc"},           // bytes that are not UTF-8 separate like punctuation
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
    EXPECT_EQ(LowerText("a\xff" "B"), "a\xff" "b");
}

TEST(KindOf, Cases) {
    static const TextCase cases[] = {
        {"a.PNG", "image"},      {"b.heic", "image"},         {"x/y/c.JpEg", "image"},  {".png", "image"},
        {"c.MKV", "video"},      {"d.m4v", "video"},          {"e.ogg", "audio"},       {"f.FLAC", "audio"},
        {"g.pdf", "document"},   {"h.yml", "document"},       {"i.vtt", "document"},    {"j.json", "document"},
        {"k.zip", "other"},      {"noext", "other"},          {"dir.png/file", "other"}, {"l.tar.gz", "other"},
        {"m.png.exe", "other"},  {"trailing.", "other"},      {"", "other"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(KindOf(in), want) << in;
}

class UniquePathTest : public ::testing::Test {
protected:
    UniquePathTest() {
        folder = box.dir / "f";
        fs::create_directories(folder);
        for (auto name : {"photo-ete.jpg", "clip.mp4", "clip-2.mp4", "fichier.png"}) std::ofstream(folder / name) << "x";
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
        {"Plans", "plans-2"},                 // a folder takes the name as much as a file
        {"a/b/../c.png", "a-b-c.png"},        // path elements in a name are only characters
        {"..", "fichier."},
        {"x.p\0ng"sv, "x.png"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(UniquePath(folder, in), folder / want) << in;
}

TEST_F(UniquePathTest, ReservationsRacingForOneNameAllGetTheirOwnFile) {
    constexpr int kThreads = 16;
    std::vector<fs::path> got(kThreads);
    {
        std::vector<std::jthread> ts;
        for (int i = 0; i < kThreads; ++i)
            ts.emplace_back([&, i] {
                auto p = ReservePath(folder, "Même Nom.WAV");
                if (p) got[i] = *p;
            });
    }
    std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), size_t(kThreads));
    EXPECT_TRUE(distinct.contains(folder / "meme-nom.wav"));
    EXPECT_TRUE(distinct.contains(folder / "meme-nom-16.wav"));
    for (auto& p : got) EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_FALSE(ReservePath(box.dir / "missing-folder", "a.png"));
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
