#pragma once
// The progress patterns that several parsers share, matched by hand (they run on every output
// line of long programs). Each finds the leftmost match, as a regular-expression search would.
#include <optional>
#include <string_view>

namespace studio::progress {

// "(\d+)%": an integer percentage (rclone).
std::optional<double> Percent(std::string_view line);
// "(\d{1,3}(?:\.\d+)?)%": one to three digits with optional decimals (install output).
std::optional<double> PercentDecimal(std::string_view line);

// "(\d+)/(\d+)": a step and a step count (shot generation).
struct Steps {
    long long step = 0, total = 0;
};
std::optional<Steps> StepCount(std::string_view line);

// "time=(\d+):(\d+):(\d+\.?\d*)": ffmpeg's time report, as seconds.
std::optional<double> FfmpegTime(std::string_view line);

}  // namespace studio::progress
