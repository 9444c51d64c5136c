// The macOS source: the system tools, each run through Sh, their output read by the parsers.
#include <thread>

#include "studio/core/process.h"
#include "studio/system/macos_parsers.h"
#include "studio/system/stats_source.h"

namespace studio {
namespace {

// Nothing is cached here: apart from LogicalCores, a figure costs one run of a tool, and the
// caller waits for it. Failed runs need no handling of their own, because the parsers turn empty
// text into 0 or "".
class MacSource final : public StatsSource {
  public:
    explicit MacSource(MacTools t) : t_(std::move(t)) {}

    int LogicalCores() override { return static_cast<int>(std::thread::hardware_concurrency()); }
    std::string Chip() override { return macos::LastLine(macos::Sh(t_.sysctl, {"-n", "machdep.cpu.brand_string"})); }
    uint64_t MemTotalBytes() override { return macos::ParseBytes(macos::Sh(t_.sysctl, {"-n", "hw.memsize"})); }
    GpuLoad Gpu() override {
        auto l = macos::ParseIoregLoad(macos::Sh(t_.ioreg, {"-r", "-d", "1", "-c", "IOAccelerator"}));
        return {.percent = l.percent, .memBytes = l.memBytes};
    }
    // Unlike the query in Gpu, this one sets no depth limit with -d.
    int GpuCores() override {
        return macos::ParseGpuCoreCount(macos::Sh(t_.ioreg, {"-r", "-c", "IOAccelerator", "-l"}));
    }
    uint64_t MemUsedBytes() override { return macos::ParseVmStatUsedBytes(macos::Sh(t_.vmStat, {})); }
    double CpuPercent(int cores) override {
        // hardware_concurrency may return 0 when the count is unknown, and cores is a divisor
        // below.
        if (cores <= 0) return 0;
        // ps counts one processor as 100, so the sum is spread over the cores: 151.1 on 8 cores is
        // about 18.9 percent of the machine.
        return macos::SumPsPercent(macos::Sh(t_.ps, {"-A", "-o", "%cpu="})) / cores;
    }
    uint64_t DiskFreeBytes(const std::filesystem::path& folder) override {
        return macos::ParseDfAvailableBytes(macos::Sh(t_.df, {"-k", folder.string()}));
    }

  private:
    MacTools t_;
};

}  // namespace

std::string macos::Sh(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // A tool that hangs must not hold the request: the figures are worth less than an answer.
    auto r = RunCapture({.program = program, .args = args},
                        CaptureOptions{.timeLimit = std::chrono::seconds(10), .maxOutput = 4 << 20});
    // The exit status is not looked at here; without a result the parsers get an empty string.
    return r ? r->out : std::string();
}

std::unique_ptr<StatsSource> MacStats(MacTools tools) { return std::make_unique<MacSource>(std::move(tools)); }

}  // namespace studio
