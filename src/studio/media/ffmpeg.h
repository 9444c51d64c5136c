#pragma once
// The studio's side of ffmpeg and ffprobe: finding them, the common arguments, time-limited
// direct runs, and writing outputs under a temporary name beside the target.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "studio/core/error.h"

namespace studio {

struct Command;
class CancelSignal;

// A hostile or damaged file can make ffmpeg spin or wait forever; a request or job must not.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};     // ffprobe, the encoder list
inline constexpr std::chrono::seconds kPreviewTimeLimit{120};  // thumbnails, waveforms
inline constexpr std::chrono::seconds kFrameTimeLimit{600};    // contact sheets, still frames

// The tools' paths, looked up again at each call (an install may add them meanwhile); empty
// when missing.
std::string FFmpegPath();
std::string FFprobePath();

struct ToolOutput {
    std::string out;  // standard output, when captured
};

// Runs the command with both output streams read (standard output kept when `captureOut`,
// standard error discarded), killing its process group once `limit` has passed. A failing exit is
// the exit report alone ("exit status 1"); an overrun is "MEDIA_TIMEOUT: ...". A fired `cancel`
// (a job's signal) stops it the same way with "CANCELLED".
Result<ToolOutput> RunLimited(const Command& cmd, bool captureOut, std::chrono::milliseconds limit,
                              const CancelSignal* cancel = nullptr);

// ffmpeg with "-v", "error", "-y" and `args`, output discarded. "FFMPEG_MISSING" when not found.
Result<> RunFFmpeg(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                   const CancelSignal* cancel = nullptr);

// The temporary name for an output: hidden, the target's name, ".part", and the target's extension
// again, so that ffmpeg still picks the format from the name.
std::filesystem::path PartPath(const std::filesystem::path& target);

// Calls `write` with the temporary name, then moves the result onto `target`. A failed write,
// or one that left no or an empty file, removes the temporary file and leaves `target` as it was.
Result<> WriteBeside(const std::filesystem::path& target,
                     const std::function<Result<>(const std::filesystem::path& tmp)>& write);

}  // namespace studio
