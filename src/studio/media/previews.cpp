/*
 * Builds ffmpeg argument lists that turn media into still images. Thumbnails and waveforms go
 * through a shared cache step, which looks up the keyed file, takes a lock and runs the given
 * writer only if the file is still missing. Contact sheets and single frames skip the cache and
 * write to the path the caller names, with an optional cancel signal.
 */
#include "studio/media/previews.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/path_locks.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/probe.h"
#include "studio/projects/naming.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

// A preview asked for by several requests at once is made once.
PathLocks<>& previewLocks() {
    // One table for the whole process: requests exclude each other only if they take their locks
    // from the same object.
    static PathLocks<> l;
    return l;
}

// An output named by an absolute path: ffmpeg reads a name that starts with "-" as an option and
// one with "proto:" as an address.
std::string arg(const fs::path& p) {
    std::error_code ec;
    fs::path a = p.is_absolute() ? p : fs::absolute(p, ec);
    // If the absolute path can't be worked out, the path goes to ffmpeg as given.
    return (ec ? p : a).string();
}

// Shortest decimal form, as %g would write it for the frame rates used here.
std::string shortest(double v) { return fmt::format("{}", v); }

}  // namespace

fs::path PreviewCacheDir(const fs::path& projectDir) { return projectDir / ".studio" / "cache"; }

Result<fs::path> Derived(const fs::path& projectDir, const fs::path& source, std::string_view variant,
                         std::string_view ext, const PreviewWriter& write) {
    // Checked before the cache, so without ffmpeg even a preview already on disk isn't returned.
    if (FFmpegPath().empty()) return Fail(codes::kFFmpegMissing);
    const fs::path dir = PreviewCacheDir(projectDir);
    TRY(MakeDirs(dir, 0755));
    std::string key = CacheKey(source, variant);
    if (key.empty()) return Fail(codes::kFileNotFound);
    const fs::path preview = dir / (key + std::string(ext));
    // A finished preview is returned without taking the lock.
    if (IsFile(preview)) return preview;

    std::lock_guard l(previewLocks().Of(preview.string()));
    if (IsFile(preview)) return preview;  // made by the request that held the lock before us
    TRY(WriteBeside(preview, write));
    return preview;
}

Result<fs::path> Thumbnail(const fs::path& projectDir, const fs::path& source) {
    const bool video = KindOf(source.string()) == "video";
    return Derived(projectDir, source, kThumbVariant, ".jpg", [&](const fs::path& tmp) -> Result<> {
        std::vector<std::string> a;
        // Placed before the input, -ss seeks in the source. A still image has no later moment to
        // seek to, so it gets none.
        if (video) a = {"-ss", "0.5"};
        for (auto& i : MediaInput(source)) a.push_back(i);
        a.insert(a.end(), {"-frames:v", "1", "-vf", "scale=360:-2", "-q:v", "4", arg(tmp)});
        return RunFFmpeg(a, kPreviewTimeLimit);
    });
}

Result<fs::path> Waveform(const fs::path& projectDir, const fs::path& source) {
    return Derived(projectDir, source, kWaveVariant, ".png", [&](const fs::path& tmp) -> Result<> {
        std::vector<std::string> a = MediaInput(source);
        // Mixing down to mono first gives one wave, however many channels the source has.
        a.insert(a.end(), {"-filter_complex", "aformat=channel_layouts=mono,showwavespic=s=1600x120:colors=0xFFFFFF",
                           "-frames:v", "1", arg(tmp)});
        return RunFFmpeg(a, kPreviewTimeLimit);
    });
}

Result<> ContactSheet(const fs::path& video, const fs::path& out, double interval, const CancelSignal* cancel) {
    // A NaN interval also fails the comparison and gets 0.25, which makes the rate 4.
    double rate = 1 / (interval > 0 ? interval : 0.25);
    // A sheet holds 24 frames, so at 0.25 s apart it covers about the first 6 seconds; -frames:v 1
    // then stops after that sheet.
    std::string filter = fmt::format("fps={},scale=240:-2,tile=6x4:padding=4:margin=4", shortest(rate));
    return WriteBeside(out, [&](const fs::path& tmp) {
        std::vector<std::string> a = MediaInput(video);
        a.insert(a.end(), {"-vf", filter, "-frames:v", "1", "-q:v", "3", arg(tmp)});
        return RunFFmpeg(a, kFrameTimeLimit, cancel);
    });
}

Result<> ExtractFrame(const fs::path& video, const fs::path& out, double seconds, const CancelSignal* cancel) {
    // -sseof takes a negative offset from the end of the input: -0.5 becomes "-sseof -0.500". Both
    // options must come before the input they apply to.
    const char* seek = seconds < 0 ? "-sseof" : "-ss";
    std::string at = fmt::format("{:.3f}", seconds);
    return WriteBeside(out, [&](const fs::path& tmp) {
        std::vector<std::string> a = {seek, at};
        for (auto& i : MediaInput(video)) a.push_back(i);
        a.insert(a.end(), {"-frames:v", "1", "-q:v", "2", arg(tmp)});
        return RunFFmpeg(a, kFrameTimeLimit, cancel);
    });
}

}  // namespace studio
