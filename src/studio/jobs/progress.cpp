#include "studio/jobs/progress.h"

#include <charconv>
#include <string>

namespace studio::progress {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t digitsAt(std::string_view s, size_t i) {
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n])) ++n;
    return n;
}

std::optional<double> toDouble(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<long long> toInt(std::string_view s) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> Percent(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = digitsAt(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (i + n < s.size() && s[i + n] == '%') return toDouble(s.substr(i, n));
        // A run not followed by '%' cannot match from one of its later digits either, so it is
        // skipped whole: "12.5%" passes over 12 and gives 5.
        i += n;
    }
    return std::nullopt;
}

std::optional<double> PercentDecimal(std::string_view s) {
    // start moves by one digit, not by a run, since at most three digits may match: "1234%" fails
    // at index 0, where a fourth digit follows, and gives 234 from index 1.
    for (size_t start = 0; start < s.size(); ++start) {
        size_t run = digitsAt(s, start);
        for (size_t k = std::min<size_t>(run, 3); k >= 1; --k) {
            size_t pos = start + k;
            if (pos + 1 < s.size() && s[pos] == '.' && isDigit(s[pos + 1])) {
                size_t d = digitsAt(s, pos + 1);
                if (pos + 1 + d < s.size() && s[pos + 1 + d] == '%') return toDouble(s.substr(start, k + 1 + d));
            }
            if (pos < s.size() && s[pos] == '%') return toDouble(s.substr(start, k));
        }
    }
    return std::nullopt;
}

std::optional<Steps> StepCount(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = digitsAt(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        size_t slash = i + n;
        if (slash < s.size() && s[slash] == '/') {
            size_t m = digitsAt(s, slash + 1);
            if (m > 0) {
                auto a = toInt(s.substr(i, n)), b = toInt(s.substr(slash + 1, m));
                // A number too large for long long ends the search, even if a later pair would
                // fit.
                if (!a || !b) return std::nullopt;
                return Steps{*a, *b};
            }
        }
        i += n;
    }
    return std::nullopt;
}

std::optional<double> FfmpegTime(std::string_view s) {
    // A "time=" without a full clock time after it, such as "time=N/A", is passed over and the
    // next one is tried.
    for (size_t at = s.find("time="); at != std::string_view::npos; at = s.find("time=", at + 1)) {
        size_t i = at + 5;
        size_t h = digitsAt(s, i);
        if (h == 0 || i + h >= s.size() || s[i + h] != ':') continue;
        size_t j = i + h + 1;
        size_t m = digitsAt(s, j);
        if (m == 0 || j + m >= s.size() || s[j + m] != ':') continue;
        size_t k = j + m + 1;
        size_t sec = digitsAt(s, k);
        if (sec == 0) continue;
        size_t end = k + sec;
        // The point is taken even without decimals, so "07." is read as 7.
        if (end < s.size() && s[end] == '.') end += 1 + digitsAt(s, end + 1);
        auto hv = toDouble(s.substr(i, h)), mv = toDouble(s.substr(j, m)), sv = toDouble(s.substr(k, end - k));
        if (!hv || !mv || !sv) return std::nullopt;
        // 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5; minutes or seconds above 59 are summed as
        // they stand.
        return *hv * 3600 + *mv * 60 + *sv;
    }
    return std::nullopt;
}

}  // namespace studio::progress
