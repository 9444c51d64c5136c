/*
 * Turns the text of the kernel's /proc files into a processor name, memory in bytes and a load.
 * The cpuinfo and meminfo readers look their keys up in the map built by keyed, while the stat
 * reader splits its line by position. The tick counters are running totals, so a load needs two
 * ParseCpuTimes results, the earlier one passed first to BusyPercent. No state is kept between
 * calls.
 */
#include "studio/system/proc_parsers.h"

#include <charconv>
#include <map>
#include <vector>

#include "studio/core/strings.h"

namespace studio::procfs {
namespace {

// Reads the leading digits and ignores what follows, so "12 kB" gives 12; no digits or an overflow
// leaves 0.
uint64_t number(std::string_view s) {
    s = TrimSpace(s);
    uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// "key : value" lines, first occurrence of each key.
std::map<std::string, std::string, std::less<>> keyed(std::string_view text) {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& line : Split(text, '\n')) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // emplace leaves an existing key alone, so where cpuinfo repeats its block for each
        // processor the first block counts.
        out.emplace(std::string(TrimSpace(std::string_view(line).substr(0, colon))),
                    std::string(TrimSpace(std::string_view(line).substr(colon + 1))));
    }
    return out;
}

}  // namespace

std::string ParseCpuModel(std::string_view cpuinfo) {
    auto k = keyed(cpuinfo);
    // The order is the preference; a key with an empty value falls through to the next.
    for (const char* key : {"model name", "Hardware", "Model"})
        if (auto it = k.find(key); it != k.end() && !it->second.empty()) return it->second;
    return {};
}

Memory ParseMemInfo(std::string_view meminfo) {
    auto k = keyed(meminfo);
    auto kb = [&](std::string_view key) -> uint64_t {
        auto it = k.find(key);
        // The unit is cut off at the space: "16314264 kB" becomes 16314264 * 1024 = 16705806336
        // bytes.
        return it == k.end() ? 0 : number(it->second.substr(0, it->second.find(' '))) * 1024;
    };
    Memory m{.totalBytes = kb("MemTotal")};
    // Kernels before 3.14 have no MemAvailable; free memory and the page cache come closest.
    uint64_t available = k.contains("MemAvailable") ? kb("MemAvailable") : kb("MemFree") + kb("Buffers") + kb("Cached");
    m.availableBytes = available;
    // The values are unsigned, so without the comparison a missing MemTotal would wrap to a huge
    // figure.
    m.usedBytes = m.totalBytes > available ? m.totalBytes - available : 0;
    return m;
}

CpuTimes ParseCpuTimes(std::string_view stat) {
    for (const auto& line : Split(stat, '\n')) {
        // The space after "cpu" skips the per-processor lines such as "cpu0".
        if (!line.starts_with("cpu ")) continue;
        std::vector<uint64_t> v;
        // Repeated spaces give empty pieces; keeping them would shift the columns indexed below.
        for (const auto& f : Split(line.substr(4), ' '))
            if (!f.empty()) v.push_back(number(f));
        // user nice system idle iowait irq softirq steal (guest time is already in user)
        v.resize(std::max<size_t>(v.size(), 8));
        uint64_t idle = v[3] + v[4];
        uint64_t total = 0;
        // Stops at eight columns, so the guest columns after them are not added twice.
        for (size_t i = 0; i < 8; ++i) total += v[i];
        return {.busy = total - idle, .total = total};
    }
    return {};
}

double BusyPercent(const CpuTimes& before, const CpuTimes& after) {
    // Guards the division and both unsigned subtractions.
    if (after.total <= before.total || after.busy < before.busy) return 0;
    return 100.0 * static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
}

}  // namespace studio::procfs
