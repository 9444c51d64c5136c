// The monitor over both sources: the macOS tools stood in for by scripts that print recorded
// outputs, and this machine's own kernel figures.
#include "studio/system/system_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "studio/core/process.h"
#include "studio/system/macos_parsers.h"
#include "studio/system/stats_source.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

TEST(Round1, Cases) {
    struct Case {
        double in, want;
    };
    const Case cases[] = {{17.179869184, 17.2}, {126.419751936, 126.4}, {0.04, 0}, {0.05, 0.1}, {2.25, 2.3}, {0, 0}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(Round1(c.in), c.want) << c.in;
}

std::string readAll(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Stand-ins for sysctl, ioreg, vm_stat, ps and df: each logs its arguments and prints a recorded
// output.
class MacToolStubs : public ::testing::Test {
  protected:
    MacToolStubs() {
        data_ = fs::path(ORVALIS_SOURCE_DIR) / "src/studio/system/testdata";
        stub("sysctl",
             "case \"$2\" in machdep.cpu.brand_string) echo '  Apple M2 Max  ';; hw.memsize) echo 17179869184;; esac");
        stub("vm_stat", "cat " + (data_ / "vm_stat.txt").string());
        stub("ps", "cat " + (data_ / "ps.txt").string());
        stub("df", "cat " + (data_ / "df.txt").string());
        ioreg("ioreg_accel.txt", "ioreg_cores.txt");
    }

    void stub(const std::string& name, const std::string& body) {
        auto p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\necho \"" << name << " $*\" >> " << (dir_ / "calls").string() << "\n"
                         << body << "\n";
        fs::permissions(p, fs::perms(0755));
    }
    void ioreg(const std::string& load, const std::string& cores) {
        stub("ioreg", "case \"$*\" in *-l*) cat " + (data_ / cores).string() + ";; *) cat " + (data_ / load).string() +
                          ";; esac");
    }
    MacTools tools() const {
        return {.sysctl = dir_ / "sysctl",
                .ioreg = dir_ / "ioreg",
                .vmStat = dir_ / "vm_stat",
                .ps = dir_ / "ps",
                .df = dir_ / "df"};
    }
    std::string calls() const { return readAll(dir_ / "calls"); }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    testing::Sandbox box_{"orvalis-mac"};
    const fs::path dir_ = box_.Path();
    fs::path data_;
};

TEST_F(MacToolStubs, EveryFigureFromTheToolsInOrder) {
    StatsMonitor m(MacStats(tools()));
    // A models root not created yet: df is asked about the folder it will be created in.
    auto s = m.Read(dir_ / "models" / "later");
    EXPECT_EQ(s.chip, "Apple M2 Max");
    EXPECT_GT(s.cpuCores, 0);
    EXPECT_EQ(s.gpuCores, 38);
    EXPECT_DOUBLE_EQ(s.memTotalGb, 17.2);
    EXPECT_DOUBLE_EQ(s.memUsedGb, 12.9);  // 785363 pages of 16384 bytes
    EXPECT_EQ(s.gpuPercent, 23);
    EXPECT_DOUBLE_EQ(s.gpuMemGb, 1.2);
    EXPECT_DOUBLE_EQ(s.cpuPercent, Round1(151.1 / s.cpuCores));
    EXPECT_DOUBLE_EQ(s.diskFreeGb, 126.4);
    EXPECT_EQ(calls(),
              "sysctl -n machdep.cpu.brand_string\n"
              "sysctl -n hw.memsize\n"
              "ioreg -r -d 1 -c IOAccelerator\n"
              "ioreg -r -c IOAccelerator -l\n"
              "vm_stat \n"
              "ps -A -o %cpu=\n"
              "df -k " +
                  dir_.string() + "\n");

    // Later requests read only the loads.
    m.Read("/Users/me/models");
    m.Read("/Users/me/models");
    auto c = calls();
    EXPECT_EQ(count(c, "sysctl"), 2);
    EXPECT_EQ(count(c, "-l\n"), 1);
    EXPECT_EQ(count(c, "vm_stat"), 3);
    EXPECT_EQ(count(c, "df -k"), 3);
}

TEST_F(MacToolStubs, MissingFiguresAreZeroAndReadAgain) {
    ioreg("ioreg_accel_no_util.txt", "ioreg_accel.txt");  // no utilisation, no core count
    stub("sysctl", "exit 1");
    StatsMonitor m(MacStats(tools()));
    auto s = m.Read("/Users/me/models");
    EXPECT_EQ(s.gpuPercent, 0);
    EXPECT_DOUBLE_EQ(s.gpuMemGb, 1.2);
    EXPECT_EQ(s.gpuCores, 0);
    EXPECT_EQ(s.chip, "");
    EXPECT_EQ(s.memTotalGb, 0);
    EXPECT_DOUBLE_EQ(s.memUsedGb, 12.9);  // the others are still filled
    EXPECT_DOUBLE_EQ(s.diskFreeGb, 126.4);

    m.Read("/Users/me/models");
    auto c = calls();
    EXPECT_EQ(count(c, "sysctl -n machdep.cpu.brand_string"), 2);  // the empty chip is asked again
    EXPECT_EQ(count(c, "-l\n"), 2);                                // and the unknown core count
}

TEST(MacSource, NoToolsAtAll) {
    fs::path none = "/nonexistent/orvalis";
    StatsMonitor m(MacStats({.sysctl = none / "sysctl",
                             .ioreg = none / "ioreg",
                             .vmStat = none / "vm_stat",
                             .ps = none / "ps",
                             .df = none / "df"}));
    auto s = m.Read("/Users/me/models");
    EXPECT_EQ(s.chip, "");
    EXPECT_EQ(s.gpuCores, 0);
    EXPECT_EQ(s.memTotalGb, 0);
    EXPECT_EQ(s.memUsedGb, 0);
    EXPECT_EQ(s.cpuPercent, 0);
    EXPECT_EQ(s.diskFreeGb, 0);
}

TEST(Sh, GivesWhateverWasPrinted) {
    EXPECT_EQ(macos::Sh("/bin/sh", {"-c", "echo out; echo err >&2"}), "out\n");
    EXPECT_EQ(macos::Sh("/bin/sh", {"-c", "echo partial; exit 3"}), "partial\n");
    EXPECT_EQ(macos::Sh("/nonexistent/tool", {}), "");
}

// This machine's own figures, checked against what its tools say.
TEST(LinuxSource, ThisMachine) {
    StatsMonitor m(LinuxStats());
    auto s = m.Read(fs::temp_directory_path());
    EXPECT_GE(s.cpuCores, 1);
    EXPECT_LE(s.cpuCores, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_FALSE(s.chip.empty());
    EXPECT_GT(s.memTotalGb, 0);
    EXPECT_GT(s.memUsedGb, 0);
    EXPECT_LE(s.memUsedGb, s.memTotalGb);
    EXPECT_GE(s.cpuPercent, 0);
    EXPECT_LE(s.cpuPercent, 100);
    EXPECT_EQ(s.gpuCores, 0);
    EXPECT_EQ(s.gpuPercent, 0);
    EXPECT_EQ(s.gpuMemGb, 0);

    // GNU df's last line has the same shape as the macOS one: its available blocks must agree
    // with statvfs (to a little, since other programs write meanwhile).
    auto df = RunCapture({.program = "df", .args = {"-k", fs::temp_directory_path().string()}});
    ASSERT_TRUE(df && df->status.Ok());
    double want = Round1(static_cast<double>(macos::ParseDfAvailableBytes(df->out)) / 1e9);
    EXPECT_NEAR(s.diskFreeGb, want, 0.5) << df->out;
    EXPECT_GT(s.diskFreeGb, 0);

    // A models root not created yet is measured on the volume where it will be created.
    EXPECT_NEAR(m.Read(fs::temp_directory_path() / "orvalis-not-yet/models").diskFreeGb, s.diskFreeGb, 0.5);
    EXPECT_GT(m.Read("/nonexistent/models").diskFreeGb, 0);
    EXPECT_EQ(m.Read("").diskFreeGb, 0);
    EXPECT_EQ(m.Read("relative/models").diskFreeGb, 0) << "only an absolute root names a volume";
    // The reading an install checks its space against, the same way.
    auto free = DiskFreeBytes(fs::temp_directory_path() / "orvalis-not-yet/models");
    ASSERT_TRUE(free);
    EXPECT_NEAR(Round1(static_cast<double>(*free) / 1e9), want, 0.5) << df->out;
    EXPECT_FALSE(DiskFreeBytes("relative/models"));
}

TEST(ReadSystemStats, ProcessWideAndThePlatformsSource) {
    auto a = ReadSystemStats(fs::temp_directory_path());
    auto b = ReadSystemStats("/nonexistent/models");
    EXPECT_EQ(a.chip, b.chip);
    EXPECT_GT(b.diskFreeGb, 0) << "the volume of /";
    EXPECT_GT(a.memTotalGb, 0);
}

}  // namespace
}  // namespace studio
