/*
 * Checks formatting and parsing of instants under a fixed central European zone. The fixture sets
 * TZ before each test and puts the earlier state back afterwards, so expected texts can contain
 * literal local hours and offsets.
 */
#include "studio/core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace studio {
namespace {

// Runs the test in a fixed zone without depending on installed zone files.
class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        // Tells an unset TZ from an empty one, so that TearDown can restore either.
        had_ = tz != nullptr;
        // In this notation the sign is reversed: CET-1 lies one hour east of UTC. Summer time runs
        // from the last Sunday of March to the last of October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // localtime_r need not notice a changed TZ by itself.
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(TimeTest, FormatsWithLocalOffsetAndTrimmedFraction) {
    struct Case {
        const char* utc;
        const char* want;
    } cases[] = {
        {"2026-01-15T10:00:00Z", "2026-01-15T11:00:00+01:00"},
        {"2026-07-15T10:00:00.5Z", "2026-07-15T12:00:00.5+02:00"},
        {"2026-07-15T10:00:00.123456789Z", "2026-07-15T12:00:00.123456789+02:00"},
        {"2026-07-15T10:00:00.120000Z", "2026-07-15T12:00:00.12+02:00"},
        {"2026-12-31T23:30:00-01:00", "2027-01-01T01:30:00+01:00"},
    };
    for (const auto& c : cases) {
        auto t = Time::Parse(c.utc);
        ASSERT_TRUE(t) << c.utc;
        EXPECT_EQ(t->Format(), c.want) << c.utc;
        // The text parsed back has a local offset instead of Z, yet must give the same instant.
        EXPECT_EQ(Time::Parse(t->Format()), t) << "round trip of " << c.utc;
    }
}

TEST_F(TimeTest, ZeroTimeIsYearOneUTC) {
    Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
    auto back = Time::Parse("0001-01-01T00:00:00Z");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->IsZero());
    EXPECT_LT(zero, Time::Now());
}

TEST_F(TimeTest, RejectsMalformedTexts) {
    for (const char* bad : {"", "2026-01-15", "2026-01-15 10:00:00Z", "2026-13-01T00:00:00Z", "2026-01-15T10:00:00",
                            "2026-01-15T25:00:00Z", "2026-01-15T10:00:00.Z", "2026-01-15T10:00:00+0100", "yesterday"})
        EXPECT_FALSE(Time::Parse(bad)) << bad;
}

TEST_F(TimeTest, ClockIsTwentyFourHourLocal) {
    auto t = Time::Parse("2026-07-15T13:05:09Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Clock24(), "15:05:09");
    // The stamp reads the current time, so only its length can be compared.
    EXPECT_EQ(LogStamp().size(), std::string("2006/01/02 15:04:05").size());
}

}  // namespace
}  // namespace studio
