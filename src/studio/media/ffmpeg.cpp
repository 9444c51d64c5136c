#include "studio/media/ffmpeg.h"

#include <system_error>

#include "studio/core/cancel.h"
#include "studio/core/codes.h"
#include "studio/core/process.h"
#include "studio/core/which.h"

namespace studio {
namespace fs = std::filesystem;

namespace {

// Standard output is only read for the duration and the encoder list; anything past this is
// noise from a misbehaving program and is dropped rather than held.
constexpr size_t kMaxCapture = 1 << 20;

}  // namespace

std::string FFmpegPath() { return Which("ffmpeg"); }
std::string FFprobePath() { return Which("ffprobe"); }

Result<ToolOutput> RunLimited(const Command& cmd, bool captureOut, std::chrono::milliseconds limit,
                              const CancelSignal* cancel) {
    // Standard error is read only to learn when the program is done, so none of it is kept.
    auto run = TRY(RunCapture(cmd, CaptureOptions{.timeLimit = limit, .cancel = cancel,
                                                  .maxOutput = captureOut ? kMaxCapture : 0}));
    if (run.cancelled) return Fail(codes::kCancelled);
    if (run.timedOut)
        return FailMessagef(codes::kMediaTimeout, "{} stopped after {} s", cmd.program.filename().string(),
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (!run.status.Ok()) return Fail(run.status.Describe());
    return ToolOutput{std::move(run.out)};
}

Result<> RunFFmpeg(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                   const CancelSignal* cancel) {
    std::string bin = FFmpegPath();
    if (bin.empty()) return Fail(codes::kFFmpegMissing);
    Command c{.program = bin, .args = {"-v", "error", "-y"}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    TRY(RunLimited(c, false, limit, cancel));
    return {};
}

fs::path PartPath(const fs::path& target) {
    // Hidden: a part that a crash leaves behind (or that an orphaned ffmpeg finishes after one)
    // must never be listed as a finished file.
    return target.parent_path() / ("." + target.filename().string() + ".part" + target.extension().string());
}

Result<> WriteBeside(const fs::path& target, const std::function<Result<>(const fs::path& tmp)>& write) {
    const fs::path tmp = PartPath(target);
    std::error_code ec;
    auto drop = [&] { fs::remove(tmp, ec); };
    if (auto w = write(tmp); !w) {
        drop();
        return w;
    }
    // ffmpeg exits 0 when it had nothing to encode (a seek past the end), leaving no file or an
    // empty one: that is no output, not a result to keep.
    auto size = fs::file_size(tmp, ec);
    if (ec || size == 0) {
        drop();
        return FailMessagef(codes::kNoOutput, "nothing was written for {}", target.filename().string());
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        drop();
        return Fail(SysError("rename", tmp.string(), ec.value()));
    }
    return {};
}

}  // namespace studio
