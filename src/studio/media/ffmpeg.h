#pragma once
// The studio's side of ffmpeg and ffprobe: finding them, the common arguments, time-limited
// direct runs, and writing outputs under a temporary name beside the target.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/jobs/job_ctx.h"

namespace studio {

struct Command;
class CancelSignal;
class JobCtx;

// A hostile or damaged file can make ffmpeg spin or wait forever; a request or job must not.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};     // ffprobe, the encoder list
inline constexpr std::chrono::seconds kPreviewTimeLimit{120};  // thumbnails, waveforms
inline constexpr std::chrono::seconds kFrameTimeLimit{600};    // contact sheets, still frames

// The tools' paths, looked up again at each call (an install may add them meanwhile); empty
// when missing.
std::string FFmpegPath();
std::string FFprobePath();

// The arguments that open a file taken from a project as the next input of ffmpeg or ffprobe,
// "-i" and the absolute path included: the file protocol only, and only the containers of
// ordinary media, so that a playlist, a concat script or an image pattern under a media name
// cannot make ffmpeg read other files. A still (by its extension) is read as the one image its
// name says, literally. `kind` is KindOf's; empty: taken from the name.
std::vector<std::string> MediaInput(const std::filesystem::path& file, std::string_view kind = {});

// What a failed ffmpeg or ffprobe run says: the exit report and the last lines of its standard
// error ("exit status 1: <line> / <line>"), or "MEDIA_UNREADABLE: …" when it refused an input
// that MediaInput does not allow.
std::string FailureText(std::string_view exitReport, std::string_view standardError);

struct ToolOutput {
    std::string out;  // standard output, when captured
};

// Runs the command with both output streams read (standard output kept when `captureOut`),
// killing its process group once `limit` has passed. A failing exit is FailureText's; an overrun
// is "MEDIA_TIMEOUT: ...". A fired `cancel` (a job's signal) stops it the same way with
// "CANCELLED".
Result<ToolOutput> RunLimited(const Command& cmd, bool captureOut, std::chrono::milliseconds limit,
                              const CancelSignal* cancel = nullptr);

// ffmpeg with "-v", "error", "-y" and `args`, output discarded. "FFMPEG_MISSING" when not found.
Result<> RunFFmpeg(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                   const CancelSignal* cancel = nullptr);

// JobCtx::Run for ffmpeg inside a job: a failure says FailureText of the lines it wrote that
// carried no progress ("ffmpeg: exit status 1: …"), as the job's log shows them whole.
Result<> RunInJob(JobCtx& ctx, const Command& cmd, const ProgressParser& parse = {});

// The temporary name for an output: the target's scratch name (ScratchPath) ending in the target's
// extension again, so that ffmpeg still picks the format from the name. Unique per call.
std::filesystem::path PartPath(const std::filesystem::path& target);

// Calls `write` with the temporary name, then moves the result onto `target`. A failed write,
// or one that left no or an empty file, removes the temporary file and leaves `target` as it was.
Result<> WriteBeside(const std::filesystem::path& target,
                     const std::function<Result<>(const std::filesystem::path& tmp)>& write);

}  // namespace studio
