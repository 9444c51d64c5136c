/*
 * Converts between instants and RFC 3339 text, and writes short local clock texts for logs. Output
 * goes through localOf, which breaks an instant into local fields and the offset in force at that
 * moment. Parse goes the other way, from fields and a written offset to nanoseconds since 1970,
 * without consulting the local zone. The zero time is handled apart in both directions, since year
 * 1 does not fit that count.
 */
#include "studio/core/time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace studio {
namespace {

using namespace std::chrono;

struct Local {
    std::tm tm{};
    long offset = 0;  // seconds east of UTC
};

Local localOf(sys_seconds s) {
    Local l;
    std::time_t t = system_clock::to_time_t(s);
    localtime_r(&t, &l.tm);
    l.offset = l.tm.tm_gmtoff;
    return l;
}

// Reads exactly `n` digits at `pos`, and fails rather than reading past the end. On failure `out`
// may hold a partial number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

// A double cannot hold today's instants to the nanosecond: near 1.7 billion seconds its steps are
// about 0.24 microseconds.
double Time::Unix() const { return duration<double>(p_.time_since_epoch()).count(); }

namespace {

// `n` as `width` digits, zeros first: the formatting library's parse of a pattern costs more than
// the whole time when a document holds thousands of them.
char* putDigits(char* out, long n, int width) {
    // Fills from the right, so 7 in width 2 becomes "07". Digits beyond `width` are lost, and `n`
    // must not be negative.
    for (int i = width - 1; i >= 0; --i, n /= 10) out[i] = static_cast<char>('0' + n % 10);
    return out + width;
}

}  // namespace

std::string Time::Format() const {
    char buf[kFormatMost];
    return std::string(buf, FormatTo(buf));
}

// No terminating NUL is written; the returned length marks the end.
size_t Time::FormatTo(char* const start) const {
    static constexpr std::string_view kZero = "0001-01-01T00:00:00Z";
    if (!set_) return static_cast<size_t>(std::copy(kZero.begin(), kZero.end(), start) - start);
    // Rounding down keeps the fraction non-negative before 1970 too: half a second before the
    // epoch becomes second -1 plus 500000000 ns.
    auto secs = floor<seconds>(p_);
    auto nanos = (p_ - secs).count();
    Local l = localOf(secs);
    char* out = start;
    const long year = l.tm.tm_year + 1900L;
    if (year < 0 || year > 9999) out = fmt::format_to(out, "{:04d}", year);  // as before for years out of four digits
    else out = putDigits(out, year, 4);
    for (auto [sep, n] : {std::pair{'-', l.tm.tm_mon + 1},
                          {'-', l.tm.tm_mday},
                          {'T', l.tm.tm_hour},
                          {':', l.tm.tm_min},
                          {':', l.tm.tm_sec}}) {
        *out++ = sep;
        out = putDigits(out, n, 2);
    }
    // Nine digits are written and trailing zeros taken back, so 120000000 ends as ".12". As the
    // value is above zero, the trimming stops at a digit and leaves no bare dot.
    if (nanos > 0) {
        *out++ = '.';
        char* at = out;
        out = putDigits(out, static_cast<long>(nanos), 9);
        while (out > at && out[-1] == '0') --out;
    }
    if (l.offset == 0) {
        *out++ = 'Z';
    } else {
        // The sign is split off first so that the division and remainder work on a positive
        // number: -19800 gives "-05:30".
        long off = l.offset < 0 ? -l.offset : l.offset;
        *out++ = l.offset < 0 ? '-' : '+';
        out = putDigits(out, off / 3600, 2);
        *out++ = ':';
        out = putDigits(out, (off / 60) % 60, 2);
    }
    return static_cast<size_t>(out - start);
}

std::string Time::Clock24() const {
    Local l = localOf(floor<seconds>(set_ ? p_ : Point{}));
    return fmt::format("{:02d}:{:02d}:{:02d}", l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
}

std::optional<Time> Time::Parse(std::string_view s) {
    int Y, M, D, h, m, sec;
    // The length check comes before the first direct index, so the separators can be read without
    // further bounds checks.
    if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
        !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read but dropped. Shorter fractions are scaled up below:
            // ".5" is multiplied by ten eight times, giving 500000000.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0'), ++n;
            ++pos;
        }
        if (n == 0) return std::nullopt;
        while (n++ < 9) nanos *= 10;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Second 60 is accepted for leap seconds and carries over in the sum below, so 23:59:60
    // becomes midnight of the next day.
    if (pos != s.size() || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
    auto ymd = year{Y} / month{static_cast<unsigned>(M)} / day{static_cast<unsigned>(D)};
    // Catches days the month does not have, such as 30 February, which pass the plain range check.
    if (!ymd.ok()) return std::nullopt;
    // Must precede the year range check, which would refuse year 1.
    if (Y == 1 && M == 1 && D == 1 && h == 0 && m == 0 && sec == 0 && nanos == 0 && offset == 0) return Time{};
    if (Y < 1678 || Y > 2261) return std::nullopt;  // outside what nanoseconds since 1970 can hold
    // The offset is subtracted to reach UTC: 23:30 at -01:00 becomes 00:30 the next day.
    auto p = sys_days(ymd) + hours{h} + minutes{m} + seconds{sec} - seconds{offset} + nanoseconds{nanos};
    return Time(time_point_cast<nanoseconds>(p));
}

std::string LogStamp() {
    Local l = localOf(floor<seconds>(system_clock::now()));
    return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", l.tm.tm_year + 1900, l.tm.tm_mon + 1, l.tm.tm_mday,
                       l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
}

}  // namespace studio
