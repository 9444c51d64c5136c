/*
 * Turns the text printed by the macOS tools into numbers. The keyed readers search with a pattern
 * through firstNumber, the others cut out a line or field themselves, and integers are converted
 * by digits. Text that does not fit ends as 0 without an error, so a caller cannot tell a real 0
 * from a failed reading. Nothing is kept between calls except the compiled patterns.
 */
#include "studio/system/macos_parsers.h"

#include <charconv>
#include <cstdlib>
#include <regex>
#include <string>

#include "studio/core/strings.h"

namespace studio::macos {
namespace {

// Strict on purpose: the whole view must be one unsigned decimal. "12 KB", "-5", an empty view and
// a value beyond 64 bits all give 0.
uint64_t digits(std::string_view s) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// The first capture of the first match, as a number; 0 when there is none.
uint64_t firstNumber(std::string_view text, const std::regex& re) {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, re)) return 0;
    // The capture's first character is dereferenced, so group 1 must never be empty; the patterns
    // here ensure that with \d+.
    return digits(std::string_view(&*m[1].first, static_cast<size_t>(m[1].length())));
}

}  // namespace

std::string LastLine(std::string_view text) {
    text = TrimSpace(text);
    auto nl = text.find_last_of('\n');
    return std::string(TrimSpace(nl == std::string_view::npos ? text : text.substr(nl + 1)));
}

uint64_t ParseBytes(std::string_view text) { return digits(TrimSpace(text)); }

IoregLoad ParseIoregLoad(std::string_view text) {
    // The closing quote right after the name keeps longer keys that merely begin the same way from
    // matching.
    static const std::regex kUtil(R"re("Device Utilization %"=(\d+))re");
    static const std::regex kMem(R"re("In use system memory"=(\d+))re");
    return {.percent = static_cast<int>(firstNumber(text, kUtil)), .memBytes = firstNumber(text, kMem)};
}

int ParseGpuCoreCount(std::string_view text) {
    static const std::regex kCores(R"re("gpu-core-count"\s*=\s*(\d+))re");
    return static_cast<int>(firstNumber(text, kCores));
}

uint64_t ParseVmStatUsedBytes(std::string_view text) {
    static const std::regex kPageSize(R"(page size of (\d+) bytes)");
    static const std::regex kLine(R"(^(Pages active|Pages wired down|Pages occupied by compressor):\s+(\d+))");
    uint64_t pageSize = firstNumber(text, kPageSize);
    if (pageSize == 0) pageSize = 16384;
    uint64_t pages = 0;
    // Lines are searched one by one so that ^ in kLine means the start of a line.
    for (const auto& line : Split(text, '\n')) {
        std::smatch m;
        if (std::regex_search(line, m, kLine)) pages += digits(m[2].str());
    }
    return pages * pageSize;
}

double SumPsPercent(std::string_view text) {
    double sum = 0;
    for (const auto& line : Split(text, '\n')) {
        std::string_view t = TrimSpace(line);
        double v = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The number must fill the trimmed line, so a heading or "12.5 x" adds nothing.
        if (!t.empty() && ec == std::errc() && p == t.data() + t.size()) sum += v;
    }
    return sum;
}

uint64_t ParseDfAvailableBytes(std::string_view text) {
    std::string last = LastLine(text);
    std::vector<std::string_view> fields;
    std::string_view rest = last;
    // Runs of blanks count as one separator, since df pads its columns. The fields are views into
    // last, which must outlive them.
    while (true) {
        auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \t");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (fields.size() <= 3) return 0;
    return digits(fields[3]) * 1024;
}

}  // namespace studio::macos
