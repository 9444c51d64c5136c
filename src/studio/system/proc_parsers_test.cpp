// The Linux kernel's figures as recorded on real machines.
#include "studio/system/proc_parsers.h"

#include <gtest/gtest.h>

#include "studio/system/recorded_testing.h"

namespace studio::procfs {
namespace {

using systemtest::Recorded;

TEST(ProcParsers, CpuModel) {
    EXPECT_EQ(ParseCpuModel(Recorded("cpuinfo_x86.txt")), "12th Gen Intel(R) Core(TM) i7-1260P");
    EXPECT_EQ(ParseCpuModel(Recorded("cpuinfo_rpi.txt")), "Raspberry Pi 4 Model B Rev 1.2");
    EXPECT_EQ(ParseCpuModel(""), "");
}

TEST(ProcParsers, Memory) {
    auto m = ParseMemInfo(Recorded("meminfo.txt"));
    EXPECT_EQ(m.totalBytes, 16314264ull * 1024);
    // Used memory comes to 6437721 KiB, the total less the available figure.
    EXPECT_EQ(m.usedBytes, (16314264ull - 9876543) * 1024);
    EXPECT_EQ(m.availableBytes, 9876543ull * 1024);
    auto old = ParseMemInfo(Recorded("meminfo_old_kernel.txt"));
    // Here the fallback applies: free, buffers and cached add up to 8916560 KiB available, which
    // leaves 7397704 KiB used.
    EXPECT_EQ(old.usedBytes, (16314264ull - 1203344 - 402112 - 7311104) * 1024);
    EXPECT_EQ(old.availableBytes, (1203344ull + 402112 + 7311104) * 1024);
    // With no keys at all, total and available are both 0 and nothing wraps.
    EXPECT_EQ(ParseMemInfo("").usedBytes, 0u);
}

TEST(ProcParsers, LoadBetweenTwoReadings) {
    auto before = ParseCpuTimes(Recorded("stat_before.txt"));
    auto after = ParseCpuTimes(Recorded("stat_after.txt"));
    EXPECT_EQ(before.busy, 150u);
    EXPECT_EQ(before.total, 1000u);
    EXPECT_EQ(after.busy, 650u);  // guest time is part of user time already
    EXPECT_EQ(after.total, 2000u);
    // 500 of the 1000 ticks that passed were busy.
    EXPECT_DOUBLE_EQ(BusyPercent(before, after), 50.0);
    EXPECT_EQ(BusyPercent(after, after), 0);   // no time passed
    // With the readings swapped, the unsigned differences would wrap to huge numbers if
    // BusyPercent did not give 0 first.
    EXPECT_EQ(BusyPercent(after, before), 0);  // counters never run backwards
    // Without a "cpu " line the result keeps its zero defaults.
    EXPECT_EQ(ParseCpuTimes("intr 1\n").total, 0u);
}

}  // namespace
}  // namespace studio::procfs
