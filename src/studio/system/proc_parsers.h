#pragma once
// Readers of the Linux kernel's figures (/proc/cpuinfo, /proc/meminfo, /proc/stat).
#include <cstdint>
#include <string>
#include <string_view>

namespace studio::procfs {

// The processor's brand: "model name" (PCs), else "Hardware" or "Model" (ARM boards); "" when none.
std::string ParseCpuModel(std::string_view cpuinfo);

struct Memory {
    uint64_t totalBytes = 0;
    uint64_t usedBytes = 0;  // total less what the kernel counts as available
    uint64_t availableBytes = 0;
};
Memory ParseMemInfo(std::string_view meminfo);

// The "cpu" line of /proc/stat: time spent busy and in all, in clock ticks.
struct CpuTimes {
    uint64_t busy = 0, total = 0;
};
CpuTimes ParseCpuTimes(std::string_view stat);

// Percent of the whole machine busy between two readings; 0 when no time passed.
double BusyPercent(const CpuTimes& before, const CpuTimes& after);

}  // namespace studio::procfs
