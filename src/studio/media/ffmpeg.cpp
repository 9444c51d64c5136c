#include "studio/media/ffmpeg.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "studio/core/cancel.h"
#include "studio/core/process.h"
#include "studio/core/which.h"

namespace studio {
namespace fs = std::filesystem;

namespace {

// Standard output is only read for the duration and the encoder list; anything past this is
// noise from a misbehaving program and is dropped rather than held.
constexpr size_t kMaxCapture = 1 << 20;

}  // namespace

std::string ffmpegPath() { return which("ffmpeg"); }
std::string ffprobePath() { return which("ffprobe"); }

Result<ToolOutput> runLimited(const Command& cmd, bool captureOut, std::chrono::milliseconds limit,
                              const CancelSignal* cancel) {
    SpawnOptions o;
    o.out = captureOut ? Stream::Pipe : Stream::Null;
    o.err = Stream::Pipe;  // read only to learn when the program is done
    o.newGroup = true;
    auto p = Spawn(cmd, o);
    if (!p) return std::unexpected(p.error());

    ToolOutput res;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int out = p->stdoutFd(), err = p->stderrFd();
    const int cancelFd = cancel ? cancel->Fd() : -1;
    bool timedOut = false, cancelled = false;
    while (out >= 0 || err >= 0) {
        if (cancel && cancel->Fired()) {
            cancelled = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (err >= 0) fds[n++] = {err, POLLIN, 0};
        if (cancelFd >= 0) fds[n++] = {cancelFd, POLLIN, 0};
        // Without a descriptor for the signal, look at it often instead.
        long long wait = std::min<long long>(left.count(), cancel && cancelFd < 0 ? 50 : 1000);
        int r = ::poll(fds, n, static_cast<int>(wait));
        if (r < 0 && errno != EINTR) break;
        for (nfds_t i = 0; r > 0 && i < n; ++i) {
            if (!fds[i].revents || fds[i].fd == cancelFd) continue;
            char buf[16384];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                (fds[i].fd == out ? out : err) = -1;
                continue;
            }
            if (fds[i].fd == out && res.out.size() < kMaxCapture)
                res.out.append(buf, std::min(static_cast<size_t>(got), kMaxCapture - res.out.size()));
        }
    }
    // Both streams closed means the program is exiting; otherwise it overran and its whole group
    // goes, so that Wait cannot block.
    if (timedOut || cancelled || out >= 0 || err >= 0) p->signal(SIGKILL);
    auto st = p->Wait();
    if (!st) return std::unexpected(st.error());
    if (cancelled) return Fail("CANCELLED");
    if (timedOut)
        return Failf("MEDIA_TIMEOUT: {} stopped after {} s", cmd.program.filename().string(),
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (!st->ok()) return Fail(st->describe());
    return res;
}

Result<> runFFmpeg(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                   const CancelSignal* cancel) {
    std::string bin = ffmpegPath();
    if (bin.empty()) return Fail("FFMPEG_MISSING");
    Command c{.program = bin, .args = {"-v", "error", "-y"}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    TRY_VOID(runLimited(c, false, limit, cancel));
    return {};
}

fs::path partPath(const fs::path& target) {
    fs::path p = target;
    p += ".part";
    p += target.extension();
    return p;
}

Result<> writeBeside(const fs::path& target, const std::function<Result<>(const fs::path& tmp)>& write) {
    const fs::path tmp = partPath(target);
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
        return Failf("NO_OUTPUT: nothing was written for {}", target.filename().string());
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        drop();
        return Fail(SysError("rename", tmp.string(), ec.value()));
    }
    return {};
}

}  // namespace studio
