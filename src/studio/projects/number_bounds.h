#pragma once
// The numbers a request may carry: one table for the montage, the shot list and the generation
// requests, so that the server refuses what no film uses before anything is written or started,
// and the interface's forms (which read the same table) refuse it before sending.
#include <span>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

struct Montage;
struct Shot;

struct NumberBound {
    std::string_view field;  // where the number sits: "montage.fps", "montage.audio.trim" …
    double min = 0, max = 0;
    bool integer = false;      // whole numbers only
    bool even = false;         // even numbers only (frame sizes: the encoders' chroma planes)
    bool zeroAllowed = false;  // 0 also accepted below `min`: "the default" or "none"
    std::string_view unit;     // for the messages and the README: "s", "px", "LUFS", "fps", ""
};

// Seconds long enough for any film's source (a day) and its longest clip (an hour).
inline constexpr double kMaxSourceSeconds = 86400, kMaxClipSeconds = 3600;

inline constexpr NumberBound kNumberBounds[] = {
    {"montage.width", 16, 7680, true, true, true, "px"},
    {"montage.height", 16, 7680, true, true, true, "px"},
    {"montage.fps", 1, 120, true, false, true, "fps"},
    {"montage.loudness", -30, -5, false, false, true, "LUFS"},
    {"montage.clips.duration", 0, kMaxClipSeconds, false, false, false, "s"},
    {"montage.clips.trim", 0, kMaxSourceSeconds, false, false, false, "s"},
    {"montage.audio.at", 0, kMaxSourceSeconds, false, false, false, "s"},
    {"montage.audio.trim", 0, kMaxSourceSeconds, false, false, false, "s"},
    {"montage.audio.length", 0, kMaxSourceSeconds, false, false, false, "s"},
    {"montage.audio.volume", 0, 4, false, false, false, ""},
    {"montage.audio.fadeIn", 0, 60, false, false, false, "s"},
    {"montage.audio.fadeOut", 0, 60, false, false, false, "s"},
    {"shots.duration", 0, 60, false, false, false, "s"},
    {"shots.steps", 0, 200, true, false, false, ""},
    {"image.width", 64, 4096, true, true, true, "px"},
    {"image.height", 64, 4096, true, true, true, "px"},
    {"audio.seconds", 0, 1000, false, false, false, "s"},
};

// The bound of a field of the table; a field missing from it is a fault of the caller.
const NumberBound& BoundOf(std::string_view field);

// "NUMBER_OUT_OF_RANGE:<field> (<rule>)" when `value` breaks the field's bound.
Result<> CheckNumber(std::string_view field, double value);

// What the bound allows, as the error and the README say it: "an even whole number from 16 to
// 7680 px, or 0".
std::string DescribeBound(const NumberBound& b);

// Every number of a montage, of a shot list, against the table.
Result<> CheckMontageNumbers(const Montage& m);
Result<> CheckShotNumbers(std::span<const Shot> shots);

// The table in TypeScript, as the interface reads it in web/src/records.ts.
std::string NumberBoundsModule();

}  // namespace studio
