#include "studio/media/audio_graph.h"

#include <algorithm>

#include <fmt/format.h>

#include "studio/media/number_text.h"
#include "studio/media/probe.h"

namespace studio {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string concat(const std::vector<std::string>& labels) {
    std::string out;
    for (auto& l : labels) out += l;
    return out;
}

// Seconds as ffmpeg's duration options read them: plain decimals to the microsecond, never the
// exponent form ("7e-05", "1.5e+06") that ShortNumber switches to and that they refuse.
std::string durationText(double s) {
    std::string t = ShortNumber(s);
    if (t.find('e') == std::string::npos) return t;
    t = fmt::format("{:.6f}", s);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// The chain of one clip, from its input to its label.
std::string clipPart(const AudioClip& c, size_t k, double total, const MeasureDuration& measure) {
    std::vector<std::string> chain = {"aformat=sample_rates=48000:channel_layouts=stereo"};
    chain.push_back("volume=" + ShortNumber(c.volume > 0 ? c.volume : 1));
    // A fade shorter than a microsecond is none; "d=0" would ask for the filter's default length.
    if (c.fadeIn > 0 && durationText(c.fadeIn) != "0") chain.push_back("afade=t=in:st=0:d=" + durationText(c.fadeIn));
    double length = EffectiveLength(c, total, measure);
    if (c.fadeOut > 0 && c.fadeOut < length && durationText(c.fadeOut) != "0")
        chain.push_back(
            fmt::format("afade=t=out:st={}:d={}", durationText(length - c.fadeOut), durationText(c.fadeOut)));
    // A clip placed after the end is never heard, so its delay need not pass the end: a start of
    // any size stays a number of milliseconds that fits.
    auto ms = static_cast<long long>(std::min(c.at, total) * 1000);  // toward zero
    if (ms > 0) chain.push_back(fmt::format("adelay={}|{}", ms, ms));
    return fmt::format("[{}:a]{}[a{}]", k + 1, joined(chain, ","), k);
}

// A bus of several clips is their mix under `name`; one clip is its own bus; none, no bus.
std::string bus(const std::vector<std::string>& labels, std::string_view name, std::vector<std::string>& parts) {
    if (labels.empty()) return "";
    if (labels.size() == 1) return labels[0];
    parts.push_back(
        fmt::format("{}amix=inputs={}:normalize=0:duration=longest[{}]", concat(labels), labels.size(), name));
    return fmt::format("[{}]", name);
}

}  // namespace

double EffectiveLength(const AudioClip& c, double total, const MeasureDuration& measure) {
    if (c.length > 0) return c.length;
    double rest = measure(c.path) - c.trim;
    return c.at + rest > total ? total - c.at : rest;
}

MixGraph AudioGraph(const std::vector<AudioClip>& clips, bool ducking, bool preview, double total, double loudness,
                    const MeasureDuration& measure) {
    const MeasureDuration& length = measure ? measure : MeasureDuration([](const auto& p) { return Duration(p); });
    std::vector<std::string> parts, music, voices, direct;
    for (size_t k = 0; k < clips.size(); ++k) {
        parts.push_back(clipPart(clips[k], k, total, length));
        std::string label = fmt::format("[a{}]", k);
        if (clips[k].kind == "music") music.push_back(label);
        else if (clips[k].kind == "voice") voices.push_back(label);
        else direct.push_back(label);
    }
    std::string voiceBus = bus(voices, "vbus", parts);
    std::string musicBus = bus(music, "mbus", parts);
    if (ducking && !musicBus.empty() && !voiceBus.empty()) {
        parts.push_back(voiceBus + "asplit=2[vmain][vkey]");
        parts.push_back(musicBus + "[vkey]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[mduck]");
        voiceBus = "[vmain]";
        musicBus = "[mduck]";
    }
    std::vector<std::string> inputs;
    if (!musicBus.empty()) inputs.push_back(musicBus);
    if (!voiceBus.empty()) inputs.push_back(voiceBus);
    inputs.insert(inputs.end(), direct.begin(), direct.end());

    std::string tail = fmt::format("apad=whole_dur={:.3f},atrim=0:{:.3f}", total, total);
    if (!preview && loudness >= -30 && loudness <= -5)
        tail += fmt::format(",loudnorm=I={}:TP=-1.5:LRA=11", ShortNumber(loudness));
    if (inputs.size() == 1) parts.push_back(inputs[0] + tail + "[aout]");
    else if (!inputs.empty())
        parts.push_back(
            fmt::format("{}amix=inputs={}:normalize=0:duration=longest,{}[aout]", concat(inputs), inputs.size(), tail));
    return {joined(parts, ";"), "[aout]"};
}

}  // namespace studio
