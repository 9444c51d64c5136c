// The table of number bounds: what each kind of bound refuses, the montage and shot checks that
// name the offending number, and the table as the interface reads it.
#include "studio/projects/number_bounds.h"

#include <gtest/gtest.h>

#include <limits>

#include "studio/projects/project.h"

namespace studio {
namespace {

// Each row goes through CheckNumber, so the lookup, the test and the message are exercised
// together. The rows cover the range, evenness, whole numbers, the special 0 and values that are
// not finite.
TEST(NumberBounds, EachKindOfBound) {
    struct Case {
        const char* field;
        double value;
        bool ok;
    } cases[] = {
        {"montage.width", 0, true},  // the default size
        {"montage.width", 1080, true},
        {"montage.width", 7680, true},
        {"montage.width", 7682, false},
        {"montage.width", 1081, false},  // odd: the encoders' chroma planes need even sizes
        {"montage.width", 1080.5, false},
        {"montage.width", 14, false},
        {"montage.width", 2147483647, false},
        {"montage.height", -2, false},
        {"montage.fps", 0, true},
        {"montage.fps", 120, true},
        {"montage.fps", 100000, false},
        {"montage.fps", -1, false},
        {"montage.loudness", 0, true},  // not normalised
        {"montage.loudness", -16, true},
        {"montage.loudness", -30, true},
        {"montage.loudness", -164, false},
        {"montage.loudness", -4, false},
        {"montage.clips.trim", 0, true},
        {"montage.clips.trim", -0.5, false},
        {"montage.clips.duration", 3600, true},
        {"montage.clips.duration", 3600.5, false},
        {"montage.audio.trim", -5, false},
        {"montage.audio.volume", 4, true},
        {"montage.audio.volume", 4.5, false},
        {"montage.audio.fadeOut", -1, false},
        {"audio.seconds", 325, true},
        {"audio.seconds", 1001, false},
        {"image.width", 1082, true},
        {"image.width", 1083, false},
        {"shots.steps", 2.5, false},
        {"montage.audio.at", std::numeric_limits<double>::infinity(), false},
        {"montage.audio.at", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (auto& c : cases) {
        auto r = CheckNumber(c.field, c.value);
        EXPECT_EQ(r.has_value(), c.ok) << c.field << " = " << c.value;
        // Only a refused value has an error to read. The " (" closing the prefix makes sure the
        // field name ends there and is not the start of a longer one.
        if (!r) {
            EXPECT_TRUE(r.error().text.starts_with(std::string("NUMBER_OUT_OF_RANGE:") + c.field + " ("))
                << r.error().text;
        }
    }
}

// Both ends of every range are inside it and the nearest allowed step past either end is not,
// for every field the table holds: the comparisons are inclusive at both ends.
TEST(NumberBounds, EveryRangeIncludesBothEnds) {
    // The limits are written out again instead of being read from kNumberBounds, so a limit moved
    // in the table by a step or more fails here until its row is changed as well.
    struct End {
        const char* field;
        double min, max;
    } ends[] = {
        {"montage.width", 16, 7680},
        {"montage.height", 16, 7680},
        {"montage.fps", 1, 120},
        {"montage.loudness", -30, -5},
        {"montage.clips.duration", 0, 3600},
        {"montage.clips.trim", 0, 86400},
        {"montage.audio.at", 0, 86400},
        {"montage.audio.trim", 0, 86400},
        {"montage.audio.length", 0, 86400},
        {"montage.audio.volume", 0, 4},
        {"montage.audio.fadeIn", 0, 60},
        {"montage.audio.fadeOut", 0, 60},
        {"shots.duration", 0, 60},
        {"shots.steps", 0, 200},
        {"image.width", 64, 4096},
        {"image.height", 64, 4096},
        {"audio.seconds", 0, 1000},
    };
    // This compares counts only. A row whose field is not in the table aborts in BoundOf below.
    EXPECT_EQ(std::size(ends), std::size(kNumberBounds)) << "a field of the table has no row here";
    for (auto& e : ends) {
        const NumberBound& b = BoundOf(e.field);
        // The smallest move that keeps the number's kind, so that only the range can refuse it:
        // 7680 + 2 = 7682 is still whole and even, whereas 7681 would fail for being odd.
        const double step = b.even ? 2 : b.integer ? 1 : 0.001;
        EXPECT_TRUE(CheckNumber(e.field, e.min)) << e.field << " = " << e.min;
        EXPECT_TRUE(CheckNumber(e.field, e.max)) << e.field << " = " << e.max;
        EXPECT_FALSE(CheckNumber(e.field, e.max + step)) << e.field << " = " << e.max + step;
        const double below = e.min - step;
        // This happens for montage.fps, where 1 - 1 = 0 is accepted. For a width, 16 - 2 = 14 is
        // still tested.
        if (b.zeroAllowed && below == 0) continue;  // 0 is "the default" there
        EXPECT_FALSE(CheckNumber(e.field, below)) << e.field << " = " << below;
    }
}

// Compares whole messages: one row with evenness, a unit and the extra 0, and one plain row. The
// message states the full rule whichever part was broken, so 1081, which is in range but odd,
// still gets the range.
TEST(NumberBounds, MessagesSayWhatIsAllowed) {
    EXPECT_EQ(CheckNumber("montage.width", 1081).error().text,
              "NUMBER_OUT_OF_RANGE:montage.width (an even whole number from 16 to 7680 px, or 0)");
    EXPECT_EQ(CheckNumber("montage.audio.trim", -5).error().text,
              "NUMBER_OUT_OF_RANGE:montage.audio.trim (a number from 0 to 86400 s)");
}

// Every failing montage is a copy of `good` changed in one place, so the error can have one cause
// only. The designated initializers have to follow the order in which the members are declared.
TEST(NumberBounds, MontageAndShotsNameTheOffendingItem) {
    Montage good{.clips = {{.duration = 2, .trim = 1}},
                 .audio = {{.at = 1, .trim = 0.5, .length = 3, .volume = 1, .fadeIn = 1, .fadeOut = 1}},
                 .loudness = -16,
                 .width = 1080,
                 .height = 1920,
                 .fps = 30};
    // The base has to pass first, or the failures below could come from it.
    EXPECT_TRUE(CheckMontageNumbers(good));
    EXPECT_TRUE(CheckMontageNumbers(Montage{}));  // a new project's montage before its defaults

    Montage badAudio = good;
    // Becomes the second item, index 1, hence audio[2] in the message. The members left out keep
    // their defaults, and `at` is checked before `trim`, so its default has to pass for `trim` to
    // be named.
    badAudio.audio.push_back({.trim = -5});
    EXPECT_EQ(CheckMontageNumbers(badAudio).error().text,
              "NUMBER_OUT_OF_RANGE:montage.audio[2].trim (a number from 0 to 86400 s)");
    Montage badClip = good;
    // Index 0 is reported as clips[1], since messages count from 1.
    badClip.clips[0].trim = -1;
    EXPECT_TRUE(CheckMontageNumbers(badClip).error().text.starts_with("NUMBER_OUT_OF_RANGE:montage.clips[1].trim"));
    Montage badSize = good;
    // Within 16 to 7680 but odd, so evenness alone refuses it.
    badSize.height = 1919;
    EXPECT_TRUE(CheckMontageNumbers(badSize).error().text.starts_with("NUMBER_OUT_OF_RANGE:montage.height "));

    // Every number of the montage is checked: each one alone past its bound is the one named.
    struct Case {
        // The start of the message expected, with the item's position where the number sits in a
        // list.
        const char* named;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(Montage&);
    } cases[] = {
        {"montage.width", [](Montage& m) { m.width = 9000; }},
        {"montage.height", [](Montage& m) { m.height = 9000; }},
        {"montage.fps", [](Montage& m) { m.fps = 500; }},
        {"montage.loudness", [](Montage& m) { m.loudness = -60; }},
        {"montage.clips[1].duration", [](Montage& m) { m.clips[0].duration = -1; }},
        {"montage.clips[1].trim", [](Montage& m) { m.clips[0].trim = -1; }},
        {"montage.audio[1].at", [](Montage& m) { m.audio[0].at = -1; }},
        {"montage.audio[1].trim", [](Montage& m) { m.audio[0].trim = -1; }},
        {"montage.audio[1].length", [](Montage& m) { m.audio[0].length = -1; }},
        {"montage.audio[1].volume", [](Montage& m) { m.audio[0].volume = 5; }},
        {"montage.audio[1].fadeIn", [](Montage& m) { m.audio[0].fadeIn = 61; }},
        {"montage.audio[1].fadeOut", [](Montage& m) { m.audio[0].fadeOut = 61; }},
    };
    for (auto& c : cases) {
        // A fresh copy for each case: the checks stop at the first failure, so a width of 9000
        // left over from the first row would be named in all the later ones.
        Montage m = good;
        c.spoil(m);
        auto r = CheckMontageNumbers(m);
        // Leaves the test here if the montage passed, because the next line reads the error.
        ASSERT_FALSE(r) << c.named;
        EXPECT_TRUE(r.error().text.starts_with(std::string("NUMBER_OUT_OF_RANGE:") + c.named + " (")) << r.error().text;
    }

    std::vector<Shot> shots = {{.duration = 5, .steps = 30}, {.duration = -3}};
    // Views the first shot without copying, which shows that the failure below comes from the
    // second.
    EXPECT_TRUE(CheckShotNumbers(std::span(shots).first(1)));
    // Index 1 is named shots[2]. The duration is checked before the steps, so the unset steps play
    // no part.
    EXPECT_TRUE(CheckShotNumbers(shots).error().text.starts_with("NUMBER_OUT_OF_RANGE:shots[2].duration"));
}

// Looks at the text only; nothing here compiles it as TypeScript. The loop finds each quoted key
// with the start of its object, so a field left out of the output is named in the failure.
TEST(NumberBounds, TypeScriptTableHoldsEveryField) {
    const std::string ts = NumberBoundsModule();
    for (auto& b : kNumberBounds)
        EXPECT_NE(ts.find("\"" + std::string(b.field) + "\": { min: "), std::string::npos) << b.field;
    // One row in full pins the order of the properties, flags printed as true or false, and limits
    // without decimals.
    EXPECT_NE(
        ts.find(R"("montage.width": { min: 16, max: 7680, integer: true, even: true, zeroAllowed: true, unit: "px" })"),
        std::string::npos);
}

}  // namespace
}  // namespace studio
