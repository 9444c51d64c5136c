#include "studio/knowledge/tokens.h"

#include <gtest/gtest.h>

namespace studio {
namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
    std::string_view in;
    Tokens want;
};

const TokenCase kTokenCases[] = {
    // Capitals and accents fold away; the apostrophe separates, and the two-letter "d" goes.
    {"Écran d'accueil", {"ecran", "accueil"}},
    {"L'ÉTÉ à CANNES", {"ete", "cannes"}},
    {"Café naïve, à l'écran", {"cafe", "naive", "ecran"}},
    // Letters without a decomposition stay as they are.
    {"Œuvre straße", {"œuvre", "straße"}},
    // One CJK character is three bytes, enough for a token; text without spaces is one token.
    {"日", {"日"}},
    {"映画の 日", {"映画の", "日"}},
    // Stop words in any case, and words of one or two letters, vanish.
    {"Les vidéos POUR vous, the AND how", {"videos"}},
    {"le la un ça où et de", {}},
    {"comment", {}},
    // Digits stay; punctuation and symbols split.
    {"v2.10 mp4 1080p", {"mp4", "1080p"}},
    {"plan_03-b/scène#4", {"plan", "scene"}},
    // Repetitions are kept, in order.
    {"film Film FILM", {"film", "film", "film"}},
    // A byte that is not UTF-8 separates like any other non-letter.
    {"abc\xff"
     "def",
     {"abc", "def"}},
    {"", {}},
};

TEST(NormTokens, Cases) {
    for (const auto& c : kTokenCases) EXPECT_EQ(NormTokens(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace studio
