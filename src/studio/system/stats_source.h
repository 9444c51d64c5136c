#pragma once
// Where the figures come from: the kernel's own files on Linux, the system tools on macOS. A
// source returns raw figures (bytes, percent); the monitor caches, converts and rounds them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "studio/system/system_stats.h"

namespace studio {

class StatsSource {
  public:
    virtual ~StatsSource() = default;
    virtual int LogicalCores() = 0;
    virtual std::string Chip() = 0;
    virtual uint64_t MemTotalBytes() = 0;
    struct GpuLoad {
        int percent = 0;
        uint64_t memBytes = 0;
    };
    virtual GpuLoad Gpu() = 0;
    virtual int GpuCores() = 0;
    virtual uint64_t MemUsedBytes() = 0;
    // Percent of the whole machine (all processors together make 100).
    virtual double CpuPercent(int cores) = 0;
    virtual uint64_t DiskFreeBytes(const std::filesystem::path& folder) = 0;
};

// The figures of /proc and statvfs; no graphics figures.
std::unique_ptr<StatsSource> LinuxStats();

// The macOS tools, by absolute path (other paths in tests).
struct MacTools {
    std::filesystem::path sysctl = "/usr/sbin/sysctl";
    std::filesystem::path ioreg = "/usr/sbin/ioreg";
    std::filesystem::path vmStat = "/usr/bin/vm_stat";
    std::filesystem::path ps = "/bin/ps";
    std::filesystem::path df = "/bin/df";
};
std::unique_ptr<StatsSource> MacStats(MacTools tools = {});

// Reads a source in a fixed order and keeps the three slow-changing figures.
class StatsMonitor {
  public:
    explicit StatsMonitor(std::unique_ptr<StatsSource> source) : source_(std::move(source)) {}
    SystemStats Read(const std::filesystem::path& folder);

  private:
    std::unique_ptr<StatsSource> source_;
    std::mutex mu_;  // guards the cached figures, so a request sees none or the complete value
    std::string chip_;
    uint64_t memTotal_ = 0;
    int gpuCores_ = 0;
};

}  // namespace studio
