#pragma once
// Instants written as RFC 3339 with fractional seconds and the local offset. The default value is
// the zero time, the first instant of year 1 in UTC, written "0001-01-01T00:00:00Z".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

class Time {
  public:
    using Clock = std::chrono::system_clock;
    using Point = std::chrono::sys_time<std::chrono::nanoseconds>;

    Time() = default;
    explicit Time(Point p) : p_(p), set_(true) {}
    static Time Now() { return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now())); }
    static std::optional<Time> Parse(std::string_view rfc3339);

    bool IsZero() const { return !set_; }
    Point TimePoint() const { return p_; }
    // Seconds since 1970, for arithmetic; 0 for the zero time is not meaningful, check IsZero.
    double Unix() const;
    std::string Format() const;  // RFC 3339, local offset, up to 9 fraction digits
    // Format's text written at `out`, which has room for kFormatMost bytes; returns its length.
    static constexpr size_t kFormatMost = 48;
    size_t FormatTo(char* out) const;
    std::string Clock24() const;  // "15:04:05" local, for log lines

    friend bool operator==(const Time& a, const Time& b) { return a.set_ == b.set_ && (!a.set_ || a.p_ == b.p_); }
    friend bool operator<(const Time& a, const Time& b) {
        if (a.set_ != b.set_) return !a.set_;
        return a.p_ < b.p_;
    }

  private:
    Point p_{};
    bool set_ = false;
};

// "2006/01/02 15:04:05" in local time: the prefix of standard log lines.
std::string LogStamp();

}  // namespace studio
