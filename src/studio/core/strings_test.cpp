#include "studio/core/strings.h"

#include <gtest/gtest.h>

#include "studio/core/unicode.h"

namespace studio {
namespace {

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

}  // namespace
}  // namespace studio
