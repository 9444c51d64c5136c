/*
 * Holds the numbers of montages and shot lists against kNumberBounds and reports the first that
 * breaks its bound. Single fields and list items both end in check, which finds the row with
 * BoundOf, tests it with breaks and words the failure with DescribeBound. NumberBoundsModule
 * prints the same rows as TypeScript, so a changed row changes the check, the message and the
 * generated module together.
 */
#include "studio/projects/number_bounds.h"

#include <cmath>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/projects/project.h"

namespace studio {
namespace {

// Whole values print without a decimal part, so 86400.0 reads "86400" in messages and in the
// module.
std::string number(double v) { return fmt::format("{}", v); }

bool breaks(const NumberBound& b, double v) {
    // NaN compares false with both ends and would pass the range test below, so it is refused
    // first.
    if (!std::isfinite(v)) return true;
    // Must precede the range test, since 0 lies outside such ranges: below 16 for a width, above
    // -5 for the loudness.
    if (b.zeroAllowed && v == 0) return false;
    if (v < b.min || v > b.max) return true;
    if (b.integer && v != std::floor(v)) return true;
    // Comparing with 0 rather than 1 also catches negative odd numbers, whose fmod is -1.
    return b.even && std::fmod(v, 2) != 0;
}

// `where` names the number in the message: the field, with the item's position (from 1) when it
// sits in a list ("montage.audio[3].trim").
Result<> check(std::string_view field, std::string_view where, double value) {
    const NumberBound& b = BoundOf(field);
    if (!breaks(b, value)) return {};
    return Failf(codes::kNumberOutOfRange, "{} ({})", where, DescribeBound(b));
}

// The table is searched without the position and the message carries it: "montage.clips", 0 and
// "trim" look up "montage.clips.trim" and report "montage.clips[1].trim".
Result<> item(std::string_view list, size_t i, std::string_view name, double value) {
    std::string field = fmt::format("{}.{}", list, name);
    return check(field, fmt::format("{}[{}].{}", list, i + 1, name), value);
}

}  // namespace

const NumberBound& BoundOf(std::string_view field) {
    for (auto& b : kNumberBounds)
        if (b.field == field) return b;
    // A new checked field needs its row first, or the process ends here.
    std::abort();  // every caller names a field of the table
}

Result<> CheckNumber(std::string_view field, double value) { return check(field, field, value); }

std::string DescribeBound(const NumberBound& b) {
    // Even is asked first because the even rows are marked integer too and would otherwise read "a
    // whole number".
    std::string kind = b.even ? "an even whole number" : b.integer ? "a whole number" : "a number";
    // The space belongs to the unit, so a row without one, such as the volume, ends cleanly at
    // "from 0 to 4".
    std::string unit = b.unit.empty() ? "" : " " + std::string(b.unit);
    std::string out = fmt::format("{} from {} to {}{}", kind, number(b.min), number(b.max), unit);
    if (b.zeroAllowed) out += ", or 0";
    return out;
}

Result<> CheckMontageNumbers(const Montage& m) {
    TRY(CheckNumber("montage.width", m.width));
    TRY(CheckNumber("montage.height", m.height));
    TRY(CheckNumber("montage.fps", m.fps));
    TRY(CheckNumber("montage.loudness", m.loudness));
    for (size_t i = 0; i < m.clips.size(); ++i) {
        TRY(item("montage.clips", i, "duration", m.clips[i].duration));
        TRY(item("montage.clips", i, "trim", m.clips[i].trim));
    }
    for (size_t i = 0; i < m.audio.size(); ++i) {
        const AudioClip& a = m.audio[i];
        TRY(item("montage.audio", i, "at", a.at));
        TRY(item("montage.audio", i, "trim", a.trim));
        TRY(item("montage.audio", i, "length", a.length));
        TRY(item("montage.audio", i, "volume", a.volume));
        TRY(item("montage.audio", i, "fadeIn", a.fadeIn));
        TRY(item("montage.audio", i, "fadeOut", a.fadeOut));
    }
    return {};
}

Result<> CheckShotNumbers(std::span<const Shot> shots) {
    for (size_t i = 0; i < shots.size(); ++i) {
        TRY(item("shots", i, "duration", shots[i].duration));
        TRY(item("shots", i, "steps", shots[i].steps));
    }
    return {};
}

std::string NumberBoundsModule() {
    std::string out =
        "// The server's bounds on the numbers a request carries (src/studio/projects/number_bounds.h).\n"
        "export interface NumberBound {\n"
        "  min: number;\n  max: number;\n  integer: boolean;\n  even: boolean;\n"
        "  /** 0 is also accepted, below min: the default, or none. */\n  zeroAllowed: boolean;\n"
        "  unit: string;\n}\n\n"
        "export const numberBounds = {\n";
    for (auto& b : kNumberBounds)
        out += fmt::format("  \"{}\": {{ min: {}, max: {}, integer: {}, even: {}, zeroAllowed: {}, unit: \"{}\" }},\n",
                           b.field, number(b.min), number(b.max), b.integer, b.even, b.zeroAllowed, b.unit);
    // "as const" keeps the keys as literals, so NumberField becomes the union of the field names.
    out +=
        "} as const satisfies Record<string, NumberBound>;\n\n"
        "export type NumberField = keyof typeof numberBounds;\n";
    return out;
}

}  // namespace studio
