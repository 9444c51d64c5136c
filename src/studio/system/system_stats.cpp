/*
 * Collects the machine's figures and answers single questions about memory, disk and architecture.
 * StatsMonitor::Read takes raw figures from its source, then converts bytes to decimal gigabytes
 * and rounds them. ReadSystemStats holds one monitor for the life of the process, so the chip
 * name, total memory and graphics core count are reused while the other figures are read anew. The
 * free functions for memory, disk and architecture ask the system directly, without the monitor.
 */
#include "studio/system/system_stats.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>

#include "studio/core/fs.h"
#include "studio/system/proc_parsers.h"
#include "studio/system/stats_source.h"

namespace studio {

// Gives 0 where /proc/meminfo cannot be read, as on macOS.
uint64_t MemAvailableBytes() {
    auto text = ReadFile("/proc/meminfo");
    return text ? procfs::ParseMemInfo(*text).availableBytes : 0;
}

uint64_t MemTotalBytes() {
    // sysconf reports failure as -1, which would become a huge number if cast unchecked.
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

// Halves go up: 12.25 becomes 122.5, then 123 after adding 0.5, and so 12.3.
double Round1(double v) { return std::trunc(v * 10 + 0.5) / 10; }

namespace {

// The folder itself, or the nearest of its parents that exists: where a models root not yet
// created will be created, so its free space is that volume's. Empty for a relative path.
std::filesystem::path measuredFolder(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return {};
    // Normalising first resolves "..", so that each parent_path step really goes up. The climb
    // ends at the root, which has no relative part.
    std::filesystem::path p = folder.lexically_normal();
    std::error_code ec;
    while (!std::filesystem::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace

std::optional<uint64_t> DiskFreeBytes(const std::filesystem::path& folder) {
    auto at = measuredFolder(folder);
    struct statvfs v {};
    // No value means the space is unknown, which differs from 0 bytes free.
    if (at.empty() || ::statvfs(at.c_str(), &v) != 0) return std::nullopt;
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

SystemStats StatsMonitor::Read(const std::filesystem::path& folder) {
    SystemStats s;
    s.cpuCores = source_->LogicalCores();
    uint64_t memTotal = 0;
    {
        std::lock_guard lock(mu_);
        // An empty chip_ marks both figures as not yet read; while the name stays empty, both are
        // asked for again. The lock is held during the reading, so a second request waits for the
        // result instead of repeating it.
        if (chip_.empty()) {
            chip_ = source_->Chip();
            memTotal_ = source_->MemTotalBytes();
        }
        s.chip = chip_;
        memTotal = memTotal_;
    }
    auto gpu = source_->Gpu();
    {
        std::lock_guard lock(mu_);
        // 0 counts as not yet known, so a source that reports no cores is asked on each call.
        if (gpuCores_ == 0) gpuCores_ = source_->GpuCores();
        s.gpuCores = gpuCores_;
    }
    uint64_t memUsed = source_->MemUsedBytes();
    // Runs outside the lock because the Linux source sleeps between its two readings. It needs
    // cpuCores, set above.
    double cpu = source_->CpuPercent(s.cpuCores);
    std::filesystem::path measured = measuredFolder(folder);
    uint64_t diskFree = measured.empty() ? 0 : source_->DiskFreeBytes(measured);

    // Divides by 1e9, not 2^30: 17179869184 bytes show as 17.2.
    s.memTotalGb = Round1(static_cast<double>(memTotal) / 1e9);
    s.memUsedGb = Round1(static_cast<double>(memUsed) / 1e9);
    s.gpuPercent = gpu.percent;
    s.gpuMemGb = Round1(static_cast<double>(gpu.memBytes) / 1e9);
    s.cpuPercent = Round1(cpu);
    s.diskFreeGb = Round1(static_cast<double>(diskFree) / 1e9);
    return s;
}

SystemStats ReadSystemStats(const std::filesystem::path& folder) {
#ifdef __APPLE__
    static StatsMonitor monitor(MacStats());
#else
    static StatsMonitor monitor(LinuxStats());
#endif
    return monitor.Read(folder);
}

std::string MachineArch() {
    utsname u{};
    if (uname(&u) != 0) return {};
    std::string m = u.machine;
    // Linux says "aarch64" where macOS says "arm64"; callers see one name.
    return m == "aarch64" ? "arm64" : m;
}

}  // namespace studio
