/*
 * Checks the progress scanners against tables of sample lines, then feeds the line splitter input
 * broken at awkward places. The tables hold near misses as well as matches, because the scanners
 * must pick the same text as a leftmost pattern search. The splitter test collects copies of the
 * lines and compares them after Finish, which has to come last to release an unended line.
 */
#include "studio/jobs/progress.h"

#include <gtest/gtest.h>

#include "studio/jobs/line_splitter.h"

namespace studio {
namespace {

// integer is the result expected of Percent and decimal that of PercentDecimal; nullopt means no
// match.
struct PercentCase {
    const char* line;
    std::optional<double> integer, decimal;
};
// What "(\d+)%" and "(\d{1,3}(?:\.\d+)?)%" find with a leftmost search.
const PercentCase kPercentCases[] = {
    {"Transferred: 42%, ETA 1s", 42, 42},
    {"12.5% done", 5, 12.5},
    {"1234%", 1234, 234},
    {"1234.5%", 5, 234.5},
    {"50.%", std::nullopt, std::nullopt},
    {"a12b34%", 34, 34},
    {"12.34.5%", 5, 34.5},
    {"100%|##########| 3/3", 100, 100},
    {"no progress here", std::nullopt, std::nullopt},
    {"%", std::nullopt, std::nullopt},
    {"7% then 8%", 7, 7},
    {"", std::nullopt, std::nullopt},
};

TEST(Progress, Percentages) {
    for (auto& c : kPercentCases) {
        // Exact comparison works here because expected values such as 12.5 and 234.5 have exact
        // binary forms.
        EXPECT_EQ(progress::Percent(c.line), c.integer) << c.line;
        EXPECT_EQ(progress::PercentDecimal(c.line), c.decimal) << c.line;
    }
}

TEST(Progress, StepCounts) {
    struct Case {
        const char* line;
        long long step, total;  // total 0: no match
    };
    const Case cases[] = {
        {" 45%|####      | 9/20 [00:10<00:12]", 9, 20},
        {"step 12/30", 12, 30},
        {"2025/ 3/4", 3, 4},
        {"a/b 1/", 0, 0},
        {"99999999999999999999/2", 0, 0},  // too large to be a count
    };
    for (auto& c : cases) {
        auto s = progress::StepCount(c.line);
        if (c.total == 0) {
            EXPECT_FALSE(s) << c.line;
            continue;
        }
        // A failed ASSERT leaves the test, so s is not dereferenced when empty.
        ASSERT_TRUE(s) << c.line;
        EXPECT_EQ(s->step, c.step);
        EXPECT_EQ(s->total, c.total);
    }
}

TEST(Progress, FfmpegTime) {
    struct Case {
        const char* line;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"frame=  120 fps= 30 q=28.0 size=512kB time=00:00:04.00 bitrate=1048.6kbits/s speed=1x", 4},
        {"size=N/A time=01:02:03.5 bitrate=N/A", 3723.5},
        {"time=00:00:07. speed", 7},
        {"time=N/A time=00:01:00", 60},
        {"time=00:00", std::nullopt},
        {"no time", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(progress::FfmpegTime(c.line), c.seconds) << c.line;
}

TEST(LineSplitter, ChunksMayEndAnywhere) {
    std::vector<std::string> lines;
    LineSplitter s([&](std::string_view l) { lines.emplace_back(l); });
    // The carriage return and line feed come in separate pieces and still give an empty line
    // between them; the empty piece adds nothing.
    for (auto piece : {"ab", "c\r", "\nd", "e\n", "", "\r", "tail"}) s.Feed(piece);
    s.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "", "de", "", "tail"}));

    lines.clear();
    std::string big(LineSplitter::kMaxLine + 10, 'x');
    // These 100 bytes wait in pending_; the next call fills it to kMaxLine, hands that on and
    // keeps 10 bytes, which the line feed then ends.
    s.Feed(big.substr(0, 100));
    s.Feed(big.substr(100));
    s.Feed("\n");
    s.Finish();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLine);
    EXPECT_EQ(lines[1].size(), 10u);
}

}  // namespace
}  // namespace studio
