#include "studio/jobs/job_ctx.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "studio/jobs/jobs.h"
#include "studio/jobs/line_splitter.h"

namespace studio {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxCommandLog = 600;
constexpr auto kTermGrace = 8s;

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

std::string commandLine(const Command& cmd) {
    std::string s = cmd.program.string();
    for (auto& a : cmd.args) s += ' ' + a;
    if (s.size() > kMaxCommandLog) {
        s.resize(kMaxCommandLog);
        s += "…";
    }
    return s;
}

// Reads the merged output until the writers are gone, or until `stop` fires and what is already
// in the pipe has been read (a grandchild that outlives the program does not hold us up).
void readOutput(int fd, const CancelSignal& stop, LineSplitter& split, const std::function<void()>& flush) {
    char buf[64 * 1024];
    int stopFd = stop.Fd();
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int r = ::poll(fds, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? -1 : 20);
        if (r < 0 && errno != EINTR) return;
        bool stopping = stop.Fired();
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                split.Feed(std::string_view(buf, static_cast<size_t>(n)));
                flush();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) stopping = true;  // end of stream or a read fault
            break;
        }
        if (stopping) return;
    }
}

}  // namespace

JobCtx::JobCtx(Jobs& engine, std::shared_ptr<JobEntry> entry, int logFd)
    : m_(engine), e_(std::move(entry)), logFd_(logFd) {}

const std::string& JobCtx::ID() const { return e_->job.id; }  // fixed once submitted

CancelSignal JobCtx::Cancelled() const {
    std::lock_guard lock(m_.mu_);
    return e_->job.cancel;
}

bool JobCtx::IsCancelled() const { return Cancelled().Fired(); }

void JobCtx::LogRaw(std::string_view bytes) {
    if (logFd_ >= 0) writeAll(logFd_, bytes);
}

void JobCtx::LogLine(std::string_view message) {
    if (logFd_ < 0) return;
    LogRaw(fmt::format("[{}] {}\n", Time::Now().Clock24(), message));
}

void JobCtx::Progress(double fraction, std::string_view detail) {
    std::lock_guard lock(m_.mu_);
    Job& j = e_->job;
    if (j.status != kJobRunning) return;  // a cancelled or paused job keeps what it showed
    j.progress = fraction;
    if (!detail.empty()) j.detail = detail;
}

void JobCtx::AddOutput(std::string output) {
    std::lock_guard lock(m_.mu_);
    e_->job.outputs.push_back(std::move(output));
    m_.Persist();
}

Result<> JobCtx::Run(const Command& cmd, const ProgressParser& parse, const LogFilter& redact) {
    Logf("$ {}", commandLine(cmd));
    auto started = Spawn(cmd, {.in = Stream::Null, .out = Stream::Pipe, .err = Stream::Merge, .newGroup = true});
    if (!started) return std::unexpected(started.error());
    Process& proc = *started;
    int out = proc.StdoutFd();
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);

    // The waiter reaps the child only under procMu, and signals are sent only before that, so a
    // signal can never reach a recycled pid.
    std::mutex procMu;
    bool reaped = false;
    Result<ExitStatus> status = Fail("wait: no result");
    CancelSignal exited, stopReading;
    auto signalGroup = [&](int sig) {
        std::lock_guard lock(procMu);
        if (!reaped) proc.Signal(sig);
    };

    // Lines reach the log once per read of the pipe, not one write per line.
    std::string logBuf;
    std::exception_ptr parserFault;
    LineSplitter split([&](std::string_view line) {
        if (logFd_ >= 0) {
            if (redact) logBuf.append(redact(line));
            else logBuf.append(line);
            logBuf.push_back('\n');
        }
        if (!parse || parserFault) return;
        // A parser that throws is a fault of the body: the output keeps draining, and the fault
        // is raised on the body's own thread once the program has ended.
        try {
            if (auto step = parse(line)) Progress(step->fraction, step->detail);
        } catch (...) {
            parserFault = std::current_exception();
        }
    });

    {
        std::jthread waiter([&] {
            auto gone = proc.WaitExited();
            std::lock_guard lock(procMu);
            status = gone ? proc.Wait() : std::unexpected(gone.error());
            reaped = true;
            exited.Fire();
        });
        std::jthread reader([&] {
            auto flush = [&] {
                LogRaw(logBuf);
                logBuf.clear();
            };
            readOutput(out, stopReading, split, flush);
            split.Finish();
            flush();
        });

        // The signal is looked at first: once fired, Run answers CANCELLED even when the program
        // has already ended.
        CancelSignal cancel = Cancelled();
        bool cancelled = CancelSignal::WaitAny({cancel, exited}) == 0;
        if (cancelled) {
            signalGroup(SIGTERM);
            if (!exited.WaitFor(kTermGrace)) {
                signalGroup(SIGKILL);
                exited.Wait();
            }
        }
        stopReading.Fire();
        // Both threads end here, before the body goes on: nothing writes to the log or the job
        // after Run returns.
        reader.join();
        waiter.join();
        if (cancelled) return Fail("CANCELLED");
    }
    if (parserFault) std::rethrow_exception(parserFault);
    if (!status) return std::unexpected(status.error());
    if (!status->Ok()) return Failf("{}: {}", cmd.program.filename().string(), status->Describe());
    return {};
}

}  // namespace studio
