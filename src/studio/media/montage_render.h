#pragma once
// Renders a montage into one MP4 per language: every timeline clip becomes a cached, normalised
// segment, the segments are joined without re-encoding and the sound mix is laid under them. A
// preview (half size, faster encoder settings) replaces itself; a final export gets a dated name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/jobs/job.h"
#include "studio/jobs/job_ctx.h"

namespace studio {

class Jobs;
class Projects;
struct Montage;
struct UpdateOptions;

// Replaces the project's montage as a whole: clips and audio clips without an ID get a new one
// ("c…", "a…"). Returns the montage as saved. Errors: "NUMBER_OUT_OF_RANGE:…" (number_bounds.h),
// the store's.
Result<Montage> SaveMontage(Projects& store, std::string_view projectID, Montage montage, const UpdateOptions& options);

// Every change of a montage, whole or one clip, goes through here (and so through the store's
// Update): clips and audio clips left without an ID get a new one. Returns the montage as saved.
// The caller checks the numbers of what it brings (CheckMontageNumbers).
Result<Montage> ChangeMontage(Projects& store, std::string_view projectID,
                              const std::function<Result<>(Montage&)>& change, const UpdateOptions& options);

// Submits the render of one language (empty: the montage's first language, if any) as a "cpu"
// job of type "preview" or "render". Errors, before any job: the store's, "FFMPEG_MISSING",
// "LANG_INVALID", the timeline's (ResolveTimeline), "AUDIO_FILE_MISSING:path".
// `renderMemory` bounds, in bytes, what the segment encodes hold together (the render-memory
// setting).
inline constexpr uint64_t kRenderMemoryDefault = uint64_t{1} << 30;
Result<Job> RenderMontage(Projects& store, Jobs& jobs, std::string_view projectID, bool preview, std::string_view lang,
                          uint64_t renderMemory = kRenderMemoryDefault);

// One render per language of the montage (one without language when it lists none). Stops at the
// first error, which comes back with the jobs submitted before it (they run on).
struct RenderBatch {
    std::vector<Job> jobs;
    std::optional<Error> error;
};
RenderBatch RenderAll(Projects& store, Jobs& jobs, std::string_view projectID, bool preview,
                      uint64_t renderMemory = kRenderMemoryDefault);

// Progress of an ffmpeg run from its "time=" reports against the expected length in seconds:
// fraction min(t / total, 1), detail "t / total s".
ProgressParser FFParser(double total);

// One line of a concat join list naming `segment`, quotes escaped for the concat demuxer.
std::string JoinLine(const std::filesystem::path& segment);

// How many segments a render encodes at once: a few per machine, within `budget` bytes and half
// the memory available, each encode holding SegmentMemory at its share of the cores. `cores` is
// what the process may run on; `memAvailable` in bytes (0 when unknown: the budget alone). Asked
// again as each segment starts, with the memory of the encodes already running counted as
// available. One encode always runs, whatever it holds.
size_t SegmentWorkers(size_t missing, unsigned cores, uint64_t memAvailable, int width, int height,
                      uint64_t budget = kRenderMemoryDefault);
// The threads each of `workers` encodes at once is given; 0 for a lone encode (ffmpeg's choice).
int EncodeThreads(unsigned cores, size_t workers);
// Bytes one segment encode holds at that size with that many threads (0: ffmpeg's choice on
// `cores`).
uint64_t SegmentMemory(int width, int height, int threads, unsigned cores);

}  // namespace studio
