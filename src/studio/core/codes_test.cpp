#include "studio/core/codes.h"

#include <set>

#include <gtest/gtest.h>

namespace studio::codes {
namespace {

struct FindCase {
    std::string_view code, want;  // want: the entry's text, empty for none
};

TEST(Codes, FindsACodeOrItsFamily) {
    const FindCase cases[] = {
        {"PROJECT_NOT_FOUND", "PROJECT_NOT_FOUND"},
        {"HTTP_429", "HTTP_"},
        {"LLM_HTTP_500", "LLM_HTTP_"},  // the longer family, not "HTTP_"
        {"CLAUDE_HTTP_529", "CLAUDE_HTTP_"},
        {"HTTP_", "HTTP_"},
        {"HTTP_x", ""},  // a family goes on with digits or upper-case words only
        {"PROJECT_NOT_FOUNDX", ""},
        {"open", ""},  // a system error's first word
        {"", ""},
    };
    for (auto [code, want] : cases) {
        const Code* found = Find(code);
        EXPECT_EQ(found ? found->text : "", want) << code;
    }
}

TEST(Codes, AreDistinctAndFollowTheStatusRule) {
    std::set<std::string_view> seen;
    for (const Code& c : All()) {
        EXPECT_TRUE(seen.insert(c.text).second) << c.text << " declared twice";
        // A stale edit or undo conflicts with the project's present state, as HTTP names it.
        int want = c.text.ends_with("_CONFLICT") ? 409 : c.text.ends_with("NOT_FOUND") ? 404 : 400;
        EXPECT_EQ(c.status, want) << c.text;
    }
}

TEST(Codes, MakeTheThreeFormsOfAnErrorText) {
    EXPECT_EQ(Error::Of(kCancelled).text, "CANCELLED");
    EXPECT_EQ(Error::Of(kComponentMissing, "ffmpeg").text, "COMPONENT_MISSING:ffmpeg");
    EXPECT_EQ(Error::Message(kProjectCorrupt, "bad JSON").text, "PROJECT_CORRUPT: bad JSON");
    EXPECT_EQ(Failf(kLimitExceeded, "{} (at most {})", "name", 3).error().text, "LIMIT_EXCEEDED:name (at most 3)");
    EXPECT_TRUE(Error::Message(kProjectCorrupt, "x").Is(kProjectCorrupt));
    EXPECT_FALSE(Error{"PROJECT_CORRUPTED"}.Is(kProjectCorrupt));
}

}  // namespace
}  // namespace studio::codes
