// The Linux source: the kernel's own figures instead of the macOS tools.
#include <sched.h>
#include <sys/statvfs.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "studio/system/proc_parsers.h"
#include "studio/system/stats_source.h"

namespace studio {
namespace {

std::string readFile(const char* path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Long enough for the kernel's tick counters to move, short enough for a polled endpoint.
constexpr auto kLoadInterval = std::chrono::milliseconds(200);

class LinuxSource final : public StatsSource {
  public:
    int LogicalCores() override {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
        unsigned n = std::thread::hardware_concurrency();
        return static_cast<int>(n);
    }
    std::string Chip() override { return procfs::ParseCpuModel(readFile("/proc/cpuinfo")); }
    uint64_t MemTotalBytes() override { return procfs::ParseMemInfo(readFile("/proc/meminfo")).totalBytes; }
    GpuLoad Gpu() override { return {}; }
    int GpuCores() override { return 0; }
    uint64_t MemUsedBytes() override { return procfs::ParseMemInfo(readFile("/proc/meminfo")).usedBytes; }
    // Over a short interval: the counters since boot would give a lifetime average, not a load.
    double CpuPercent(int) override {
        auto before = procfs::ParseCpuTimes(readFile("/proc/stat"));
        std::this_thread::sleep_for(kLoadInterval);
        auto after = procfs::ParseCpuTimes(readFile("/proc/stat"));
        return procfs::BusyPercent(before, after);
    }
    uint64_t DiskFreeBytes(const std::filesystem::path& folder) override {
        struct statvfs v {};
        if (folder.empty() || statvfs(folder.c_str(), &v) != 0) return 0;
        return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    }
};

}  // namespace

std::unique_ptr<StatsSource> LinuxStats() { return std::make_unique<LinuxSource>(); }

}  // namespace studio
