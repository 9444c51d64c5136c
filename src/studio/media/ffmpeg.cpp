#include "studio/media/ffmpeg.h"

#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "studio/core/cancel.h"
#include "studio/core/codes.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/core/which.h"
#include "studio/projects/incoming.h"
#include "studio/projects/naming.h"

namespace studio {
namespace fs = std::filesystem;

namespace {

// Standard output is only read for the duration and the encoder list; anything past this is
// noise from a misbehaving program and is dropped rather than held.
constexpr size_t kMaxCapture = 1 << 20;

// The demuxers of the media the studio takes in: none of them opens another file or address.
// Playlists (hls, dash), scripts (concat, ffmetadata) and the image sequence reader (image2,
// which expands patterns) are left out.
// A demuxer answers to any of its names ("mov" stands for mov, mp4, m4a …): the shortest keep a
// montage of thousands of inputs within the system's bound on a command line.
constexpr const char* kMediaFormats = "mov,matroska,avi,mpegts,mp3,wav,aac,flac,ogg,aiff";

// How much of what a failing program said reaches its error: enough for ffmpeg's complaint.
constexpr size_t kTailLines = 3, kTailBytes = 600;
// Lines a job run keeps for its error: the tail, and the refusal a few lines above it.
constexpr size_t kKeptLines = 8;

std::string absolutePath(const fs::path& p) {
    std::error_code ec;
    fs::path a = p.is_absolute() ? p : fs::absolute(p, ec);
    return (ec ? p : a).string();
}

}  // namespace

std::vector<std::string> MediaInput(const fs::path& file, std::string_view kind) {
    std::string k = kind.empty() ? std::string(KindOf(file.string())) : std::string(kind);
    // An absolute path can start neither with "-" (an option) nor with "proto:" (an address).
    if (k == "image")
        return {
            "-protocol_whitelist", "file", "-format_whitelist", "image2", "-f", "image2", "-pattern_type", "none", "-i",
            absolutePath(file)};
    return {"-protocol_whitelist", "file", "-format_whitelist", kMediaFormats, "-i", absolutePath(file)};
}

std::string FailureText(std::string_view exitReport, std::string_view standardError) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = standardError; !rest.empty();) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = TrimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty()) lines.push_back(line);
    }
    // ffmpeg's words for an input MediaInput refused ("Format not on whitelist", "Protocol 'http'
    // not on whitelist"), followed by the input's own line ("/path: Invalid argument").
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("not on whitelist") == std::string_view::npos) continue;
        constexpr std::string_view kInvalid = ": Invalid argument";
        if (i + 1 < lines.size() && lines[i + 1].ends_with(kInvalid))
            return fmt::format("{}: {} is not a media file the studio reads", codes::kMediaUnreadable.text,
                               lines[i + 1].substr(0, lines[i + 1].size() - kInvalid.size()));
        return fmt::format("{}: {}", codes::kMediaUnreadable.text, lines[i].substr(0, kTailBytes));
    }
    std::string out(exitReport);
    if (lines.empty()) return out;
    std::string tail;
    for (size_t i = lines.size() > kTailLines ? lines.size() - kTailLines : 0; i < lines.size(); ++i) {
        if (!tail.empty()) tail += " / ";
        tail += lines[i];
    }
    if (tail.size() > kTailBytes) tail = "…" + tail.substr(tail.size() - kTailBytes);
    return out + ": " + tail;
}

std::string FFmpegPath() { return Which("ffmpeg"); }
std::string FFprobePath() { return Which("ffprobe"); }

Result<ToolOutput> RunLimited(const Command& cmd, bool captureOut, std::chrono::milliseconds limit,
                              const CancelSignal* cancel) {
    auto run = TRY(RunCapture(cmd, CaptureOptions{.timeLimit = limit, .cancel = cancel, .maxOutput = kMaxCapture}));
    if (!captureOut) run.out.clear();
    if (run.cancelled) return Fail(codes::kCancelled);
    if (run.timedOut)
        return FailMessagef(codes::kMediaTimeout, "{} stopped after {} s", cmd.program.filename().string(),
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (!run.status.Ok()) return Fail(FailureText(run.status.Describe(), run.err));
    return ToolOutput{std::move(run.out)};
}

Result<> RunFFmpeg(const std::vector<std::string>& args, std::chrono::milliseconds limit, const CancelSignal* cancel) {
    std::string bin = FFmpegPath();
    if (bin.empty()) return Fail(codes::kFFmpegMissing);
    Command c{.program = bin, .args = {"-v", "error", "-y"}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    TRY(RunLimited(c, false, limit, cancel));
    return {};
}

Result<> RunInJob(JobCtx& ctx, const Command& cmd, const ProgressParser& parse) {
    // Called on the run's reader thread only, until Run returns.
    std::deque<std::string> said;
    ProgressParser keep = [&](std::string_view line) -> std::optional<ProgressStep> {
        auto step = parse ? parse(line) : std::nullopt;
        if (!step && !TrimSpace(line).empty()) {
            said.emplace_back(line.substr(0, kTailBytes));
            if (said.size() > kKeptLines) said.pop_front();
        }
        return step;
    };
    auto run = ctx.Run(cmd, keep);
    if (run) return run;
    const std::string prefix = cmd.program.filename().string() + ": ";
    if (!run.error().text.starts_with(prefix)) return run;  // not started, or cancelled
    std::string err;
    for (auto& l : said) err += l + "\n";
    std::string text = FailureText(std::string_view(run.error().text).substr(prefix.size()), err);
    return Fail(Error{text}.Is(codes::kMediaUnreadable) ? text : prefix + text);
}

fs::path PartPath(const fs::path& target) {
    // Hidden: a part that a crash leaves behind (or that an orphaned ffmpeg finishes after one)
    // must never be listed as a finished file; named for its writer, so the next start removes it.
    return ScratchPath(target, target.extension().string());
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
