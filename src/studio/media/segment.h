#pragma once
// Normalised segments of the montage: each timeline clip re-encoded once to the render's size,
// frame rate and square pixels, without sound, and cached under its source's content key.
#include <filesystem>
#include <string>

#include "studio/core/error.h"

namespace studio {

class JobCtx;

struct SegmentSpec {
    std::filesystem::path source;  // absolute
    bool image = false;
    int width = 0, height = 0, fps = 0;
    bool preview = false;
    double duration = 0, trim = 0;
    // Threads of the decoder and of the encoder; 0 leaves the choice to ffmpeg. Several segments
    // encoded at once share the cores this way instead of each taking them all (x264 would hold
    // frames for 1.5 threads per core in every process). Not part of the segment's name.
    int threads = 0;
};

// ".studio/segments" in the project folder.
std::filesystem::path SegmentsDir(const std::filesystem::path& projectDir);

// The segment's file in `dir`; empty when the source cannot be examined.
std::filesystem::path SegmentPath(const std::filesystem::path& dir, const SegmentSpec& spec);

// The frames a segment holds: its duration times the frame rate, rounded (at least one).
int SegmentFrames(const SegmentSpec& spec);

// The video filter that fits, pads, resamples and holds the source to fill its time.
std::string SegmentFilter(const SegmentSpec& spec);

// The segment's path, encoded first when missing, by one job at a time. A job waiting for
// another's encode of the same segment stops waiting when cancelled. Errors: "FILE_NOT_FOUND"
// (the source vanished), the run's ("ffmpeg: exit status 1", "CANCELLED").
Result<std::filesystem::path> Segment(JobCtx& ctx, const std::filesystem::path& dir, const SegmentSpec& spec);

}  // namespace studio
