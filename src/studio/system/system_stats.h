#pragma once
// The machine monitor's figures: chip, memory, graphics and processor load, free disk space.
// Gathering never fails: a figure that cannot be read is 0 (the chip name empty).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "studio/core/json_fields.h"

namespace studio {

struct SystemStats {
    std::string chip;       // the processor's brand name
    int cpuCores = 0;       // logical processors
    int gpuCores = 0;       // 0 when not found
    double memTotalGb = 0;  // gigabytes of 10^9 bytes
    double memUsedGb = 0;
    int gpuPercent = 0;
    double gpuMemGb = 0;
    double cpuPercent = 0;  // load of the whole machine
    double diskFreeGb = 0;  // on the volume of the given folder
};

// The figures now, for the volume that holds `folder` (the models root). The chip name and the
// installed memory are read once per process (again while the chip name is empty), the number of
// graphics cores likewise (again while it is 0); the loads are read afresh on each call.
SystemStats ReadSystemStats(const std::filesystem::path& folder);

// The memory the kernel counts as available now, in bytes; 0 when unknown (no /proc/meminfo).
uint64_t MemAvailableBytes();
// The memory the machine has in all, in bytes; 0 when unknown.
uint64_t MemTotalBytes();

// Free bytes on the volume that holds `folder`, or that will hold it (its nearest existing
// parent); nullopt when that cannot be read (a relative path, statvfs failing).
std::optional<uint64_t> DiskFreeBytes(const std::filesystem::path& folder);

// One decimal: the value times 10, plus 0.5, truncated, divided by 10.
double Round1(double v);

// The machine's architecture as its own tools name it ("arm64" on Apple Silicon and on 64-bit
// ARM Linux, "x86_64" on PCs).
std::string MachineArch();

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::SystemStats> = std::tuple{
    json::field("chip", &SystemStats::chip),
    json::field("cpuCores", &SystemStats::cpuCores),
    json::field("gpuCores", &SystemStats::gpuCores),
    json::field("memTotalGb", &SystemStats::memTotalGb),
    json::field("memUsedGb", &SystemStats::memUsedGb),
    json::field("gpuPercent", &SystemStats::gpuPercent),
    json::field("gpuMemGb", &SystemStats::gpuMemGb),
    json::field("cpuPercent", &SystemStats::cpuPercent),
    json::field("diskFreeGb", &SystemStats::diskFreeGb),
};
