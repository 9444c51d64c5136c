// The macOS tools' output as recorded on real machines, read by the parsers.
#include "studio/system/macos_parsers.h"

#include <gtest/gtest.h>

#include "studio/system/recorded_testing.h"

namespace studio::macos {
namespace {

using systemtest::Recorded;

// Line three of the table has blank lines after "b": the text is trimmed before the last newline
// is sought, so they do not count as the last line.
TEST(MacParsers, LastLineAndBytes) {
    struct Case {
        const char *in, *want;
    };
    const Case lines[] = {{"", ""}, {"  Apple M2 Max \n", "Apple M2 Max"}, {"a\nb\n\n  ", "b"}, {"one", "one"}};
    for (auto c : lines) EXPECT_EQ(LastLine(c.in), c.want) << c.in;
    EXPECT_EQ(ParseBytes("17179869184\n"), 17179869184u);
    EXPECT_EQ(ParseBytes(""), 0u);
    // An error message in place of the number must read as 0.
    EXPECT_EQ(ParseBytes("sysctl: unknown oid 'hw.memsize'"), 0u);
}

TEST(MacParsers, Ioreg) {
    auto load = ParseIoregLoad(Recorded("ioreg_accel.txt"));
    EXPECT_EQ(load.percent, 23);
    // "In use system memory (driver)" comes first and is not the key.
    EXPECT_EQ(load.memBytes, 1187700736u);

    // Each key is searched separately, so a missing utilisation leaves the memory figure intact.
    auto noUtil = ParseIoregLoad(Recorded("ioreg_accel_no_util.txt"));
    EXPECT_EQ(noUtil.percent, 0);
    EXPECT_EQ(noUtil.memBytes, 1187700736u);

    EXPECT_EQ(ParseGpuCoreCount(Recorded("ioreg_cores.txt")), 38);
    // The listing used for the load carries no core count that the pattern accepts, hence 0.
    EXPECT_EQ(ParseGpuCoreCount(Recorded("ioreg_accel.txt")), 0);
    EXPECT_EQ(ParseIoregLoad("").percent, 0);
}

TEST(MacParsers, VmStat) {
    struct Case {
        const char* file;
        uint64_t want;
    };
    // The expected values spell out active, wired and compressed pages times the page size: 785363
    // pages of 16384 bytes make 12867387392, and 1750000 pages of 4096 bytes make 7168000000.
    const Case cases[] = {
        {"vm_stat.txt", (402512ull + 151207 + 231644) * 16384},
        {"vm_stat_no_page_size.txt", (402512ull + 151207 + 231644) * 16384},  // 16384-byte pages assumed
        {"vm_stat_intel.txt", (1000000ull + 500000 + 250000) * 4096},
    };
    for (auto c : cases) EXPECT_EQ(ParseVmStatUsedBytes(Recorded(c.file)), c.want) << c.file;
    EXPECT_EQ(ParseVmStatUsedBytes(""), 0u);
}

TEST(MacParsers, PsAndDf) {
    // The sum is 151.1, above 100 because ps counts one processor as 100; the division by the
    // cores happens in the macOS source, not here.
    EXPECT_DOUBLE_EQ(SumPsPercent(Recorded("ps.txt")), 12.5 + 95.3 + 3.1 + 0.2 + 40.0);  // "n/a" counts 0
    EXPECT_EQ(SumPsPercent(""), 0);
    EXPECT_EQ(ParseDfAvailableBytes(Recorded("df.txt")), 123456789ull * 1024);
    EXPECT_EQ(ParseDfAvailableBytes(Recorded("df_failed.txt")), 0u);
    // Three fields are one short of the available column.
    EXPECT_EQ(ParseDfAvailableBytes("a b c"), 0u);
    EXPECT_EQ(ParseDfAvailableBytes(""), 0u);
}

}  // namespace
}  // namespace studio::macos
