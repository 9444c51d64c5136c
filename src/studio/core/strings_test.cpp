/*
 * Checks the escaping helpers together with the Unicode text functions. The tests mostly run
 * tables of inputs and expected results through a loop, printing the input when a row fails. Many
 * rows hold bytes that are not UTF-8, which pin down how each function treats broken text.
 */
#include "studio/core/strings.h"

#include <gtest/gtest.h>

#include "studio/core/unicode.h"

namespace studio {
namespace {

// Each row goes through both escapers. The rows with a space and with dots are the ones where the
// two results differ.
TEST(Escapes, PathSegmentsStayOneSegment) {
    struct Case {
        std::string in, path, query;
    } cases[] = {
        {"abc-_.~09", "abc-_.~09", "abc-_.~09"},
        {"a b/c?d&e=f", "a%20b%2Fc%3Fd%26e%3Df", "a+b%2Fc%3Fd%26e%3Df"},
        {"é", "%C3%A9", "%C3%A9"},
        {".", "%2E", "."},
        {"..", "%2E%2E", ".."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
        EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    }
}

// A byte that is not UTF-8 passes through LowerText unchanged, while QuoteText spells it as an
// escape. The row starting with a NUL gives its length, since the literal alone would end at that
// byte.
TEST(Unicode, LowerTextAndQuoteText) {
    EXPECT_EQ(LowerText("ÉTÉ Ça VA \xff"), "été ça va \xff");
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain name.png", R"("plain name.png")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"\xff", R"("\xff")"},
        {"Été 日本 ★", "\"Été 日本 ★\""},
        {"\u00a0\u2028\u0085", R"("\u00a0\u2028\u0085")"},
        {"\U000E0001", R"("\U000e0001")"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

// CR and LF become one space each, not one for the pair, which is why that row expects two spaces
// in a row and ten characters.
TEST(Unicode, DisplayTextAndCharacters) {
    struct Case {
        std::string in, shown;
        size_t characters;
    } cases[] = {
        {"Le café", "Le café", 7},
        {"Le cafe\u0301", "Le café", 7},                                    // decomposed: composed, one character
        {"a\tb\r\nc\u2028d\u00a0e", "a b  c d e", 10},                      // every white space a plain space
        {std::string("x\0y\x1bz", 5), "xyz", 3},                            // control characters go
        {"ok\xff\xc3", "ok\uFFFD\uFFFD", 4},                                // bytes that are not UTF-8
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", 3},                          // an encoded surrogate is not UTF-8
        {"بِسْمِ", "بِسْمِ", 3},                                                  // Arabic letters with their vowel marks
        {"\U0001F469\u200D\U0001F4BB!", "\U0001F469\u200D\U0001F4BB!", 2},  // joined emoji: one
    };
    for (const auto& c : cases) {
        std::string shown = DisplayText(c.in);
        EXPECT_EQ(shown, c.shown) << c.in;
        // Characters are counted in the cleaned text, not in the input, so removed control
        // characters do not count.
        EXPECT_EQ(Graphemes(shown).size(), c.characters) << c.in;
    }
    // The literal is in two parts because "\xffb" would be read as a single hex escape.
    auto g = Graphemes(
        "a\xff"
        "b");
    ASSERT_EQ(g.size(), 3u);
    // Graphemes keeps the broken byte as an element of its own, where DisplayText puts U+FFFD in
    // its place.
    EXPECT_EQ(g[1], "\xff");
    EXPECT_TRUE(IsSpace(" "));
    EXPECT_TRUE(IsSpace("\u3000"));
    EXPECT_FALSE(IsSpace("a"));
    EXPECT_FALSE(IsSpace("\xff"));
}

TEST(Unicode, IsBlankCountsEveryKindOfWhiteSpace) {
    struct Case {
        std::string text;
        bool blank;
    } cases[] = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"\u00a0", true},  // no-break space
        {"\u2003\u202f\u3000\u2028\u2029\u0085", true},
        {"\u00a0x\u00a0", false},
        {"\u200b", false},  // zero-width space is a format character, not a space
        {"\xa0", false},    // the Latin-1 byte alone is not UTF-8
        {"\u00a0\xff", false},
    };
    // QuoteText makes the otherwise invisible input readable in a failure message.
    for (auto& c : cases) EXPECT_EQ(IsBlank(c.text), c.blank) << QuoteText(c.text);
}

// The mark is wanted when a mostly right-to-left line has a left-to-right letter as its first
// strong character. The Hebrew row needs none although it has more Latin letters, because it
// already starts right-to-left.
TEST(Unicode, RightToLeftMarkOnlyWhereTheFirstStrongCharacterMisleads) {
    struct Case {
        std::string line;
        bool mark;
    } cases[] = {
        {"مرحبا بكم في الدورة", false},
        {"Orvalis يساعدك على المونتاج", true},
        {"2025 Orvalis يساعدك على المونتاج", true},  // digits are not strong
        {"Welcome to the course", false},
        {"Hello عالم big world", false},  // mostly left-to-right
        {"שלום Orvalis", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NeedsRightToLeftMark(c.line), c.mark) << c.line;
}

}  // namespace
}  // namespace studio
