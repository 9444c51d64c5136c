#pragma once
// Readers of the macOS tools' output (sysctl, ioreg, vm_stat, ps, df). Pure text in, figures out;
// what does not match gives 0.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace studio::macos {

// Runs the program and gives its standard output; a program that is missing, fails or hangs
// gives whatever it printed (usually nothing), never an error.
std::string Sh(const std::filesystem::path& program, const std::vector<std::string>& args);

// The last line of the text, trimmed of white space at both ends ("" for empty text).
std::string LastLine(std::string_view text);

// A trimmed decimal number of bytes ("17179869184\n"); 0 otherwise.
uint64_t ParseBytes(std::string_view text);

// ioreg -r -d 1 -c IOAccelerator: "Device Utilization %"=N and "In use system memory"=N.
struct IoregLoad {
    int percent = 0;
    uint64_t memBytes = 0;
};
IoregLoad ParseIoregLoad(std::string_view text);

// ioreg -r -c IOAccelerator -l: "gpu-core-count" = N.
int ParseGpuCoreCount(std::string_view text);

// vm_stat: active, wired and compressor-occupied pages times the page size (16384 when the
// header does not say).
uint64_t ParseVmStatUsedBytes(std::string_view text);

// ps -A -o %cpu=: the sum of every line's percentage; lines that are not numbers count 0.
double SumPsPercent(std::string_view text);

// df -k: the fourth field of the last line (available 1024-byte blocks) in bytes.
uint64_t ParseDfAvailableBytes(std::string_view text);

}  // namespace studio::macos
