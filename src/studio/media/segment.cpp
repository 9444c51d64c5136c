#include "studio/media/segment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/path_locks.h"
#include "studio/jobs/job_ctx.h"
#include "studio/media/encoder.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/number_text.h"
#include "studio/media/probe.h"
#include "studio/projects/incoming.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Two jobs needing the same missing segment must not both write its partial file.
PathLocks<std::timed_mutex>& segmentLocks() {
    static PathLocks<std::timed_mutex> l;
    return l;
}

std::string seconds3(double v) { return fmt::format("{:.3f}", v); }

}  // namespace

fs::path SegmentsDir(const fs::path& projectDir) { return projectDir / ".studio" / "segments"; }

fs::path SegmentPath(const fs::path& dir, const SegmentSpec& s) {
    // The frame count names the segments cut by it: those of before, cut by time, could miss
    // their last frame.
    std::string variant = fmt::format("seg|{}|{}|{}x{}@{}|{}|{}|n{}", ShortNumber(s.trim), ShortNumber(s.duration),
                                      s.width, s.height, s.fps, s.preview, HasVideoToolbox(), SegmentFrames(s));
    std::string key = CacheKey(s.source, variant);
    if (key.empty()) return {};
    return dir / (key + ".mp4");
}

int SegmentFrames(const SegmentSpec& s) { return std::max(1, static_cast<int>(std::lround(s.duration * s.fps))); }

std::string SegmentFilter(const SegmentSpec& s) {
    return fmt::format(
        "scale={}:{}:force_original_aspect_ratio=decrease:flags=lanczos,pad={}:{}:(ow-iw)/2:(oh-ih)/2,fps={},setsar=1,"
        "tpad=stop_mode=clone:stop_duration={}",
        s.width, s.height, s.width, s.height, s.fps, ShortNumber(s.duration + 1));
}

Result<fs::path> Segment(JobCtx& ctx, const fs::path& dir, const SegmentSpec& s) {
    const fs::path out = SegmentPath(dir, s);
    if (out.empty()) return Fail(codes::kFileNotFound);
    if (IsFile(out)) return out;

    std::timed_mutex& lock = segmentLocks().Of(out.string());
    while (!lock.try_lock_for(200ms))
        if (ctx.IsCancelled()) return Fail(codes::kCancelled);
    std::unique_lock held(lock, std::adopt_lock);
    if (IsFile(out)) return out;  // made by the job that held the lock before us

    const std::string bin = FFmpegPath();
    if (bin.empty()) return Fail(codes::kFFmpegMissing);
    const fs::path part = ScratchPath(out, ".mp4");
    std::vector<std::string> a = {"-v", "error", "-y"};
    if (s.image) a.insert(a.end(), {"-loop", "1"});
    else a.insert(a.end(), {"-ss", seconds3(s.trim)});
    const std::string threads = std::to_string(s.threads);
    if (s.threads > 0) a.insert(a.end(), {"-threads", threads});
    for (auto& i : MediaInput(s.source, s.image ? "image" : "video")) a.push_back(i);
    // Counted in frames, not cut by time: after a seek the first frame may come a little late, and
    // a time limit would then drop the last one.
    a.insert(a.end(), {"-frames:v", std::to_string(SegmentFrames(s)), "-vf", SegmentFilter(s), "-an"});
    auto codec = VideoCodecArgs(s.preview);
    a.insert(a.end(), codec.begin(), codec.end());
    if (s.threads > 0) a.insert(a.end(), {"-threads", threads});
    a.insert(a.end(), {"-movflags", "+faststart", part.string()});

    std::error_code ec;
    if (auto run = RunInJob(ctx, Command{.program = bin, .args = std::move(a)}); !run) {
        fs::remove(part, ec);
        return std::unexpected(run.error());
    }
    fs::rename(part, out, ec);
    if (ec) {
        fs::remove(part, ec);
        return Failf("rename {}: {}", out.string(), ec.message());
    }
    return out;
}

}  // namespace studio
