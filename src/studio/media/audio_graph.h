#pragma once
// The filter graph that mixes a montage's sound under its video: each clip conditioned and
// placed, music and voices on buses, the music ducked under the voices, the whole fitted to the
// video's length and, for final renders, normalised in loudness.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "studio/projects/project.h"

namespace studio {

struct MixGraph {
    std::string text;
    std::string label;  // always "[aout]"
};

// The length in seconds of an audio file; 0 when it cannot be measured.
using MeasureDuration = std::function<double(const std::filesystem::path&)>;

// How long a clip plays on the timeline: its own length when it has one, else the rest of its
// file after the trim, cut at the video's end (`total`).
double EffectiveLength(const AudioClip& clip, double total, const MeasureDuration& measure);

// `clips` are the kept audio clips in montage order, their paths absolute; clip k is ffmpeg input
// k + 1 and its input is already cut by its trim and length. `measure` gives the length of a
// clip's file when the clip has none of its own (Duration by default).
MixGraph AudioGraph(const std::vector<AudioClip>& clips, bool ducking, bool preview, double total, double loudness,
                    const MeasureDuration& measure = {});

}  // namespace studio
