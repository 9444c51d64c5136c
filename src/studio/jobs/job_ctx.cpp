#include "studio/jobs/job_ctx.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>

#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/jobs/jobs.h"
#include "studio/jobs/line_splitter.h"

namespace studio {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxCommandLog = 600;
constexpr auto kTermGrace = 8s;

std::string commandLine(const Command& cmd) {
    std::string s = cmd.program.string();
    for (auto& a : cmd.args) s += ' ' + a;
    if (s.size() > kMaxCommandLog) {
        s.resize(kMaxCommandLog);
        s += "…";
    }
    return s;
}

}  // namespace

JobCtx::JobCtx(Jobs& engine, std::shared_ptr<JobEntry> entry, int logFd)
    : m_(engine), e_(std::move(entry)), logFd_(logFd) {}

const std::string& JobCtx::ID() const { return e_->job.id; }  // fixed once submitted

std::optional<uint64_t> JobCtx::MemoryAvailable() const { return m_.MemoryAvailable(); }

CancelSignal JobCtx::Cancelled() const {
    std::lock_guard lock(m_.mu_);
    return e_->job.cancel;
}

bool JobCtx::IsCancelled() const { return Cancelled().Fired(); }

void JobCtx::LogRaw(std::string_view bytes) {
    if (logFd_ >= 0) (void)WriteAll(logFd_, bytes, "job log");  // a log that cannot be written does not stop the job
}

void JobCtx::LogLine(std::string_view message) {
    if (logFd_ < 0) return;
    LogRaw(fmt::format("[{}] {}\n", Time::Now().Clock24(), message));
}

void JobCtx::Progress(double fraction, std::string_view detail) {
    Progress(ProgressStep{.fraction = fraction, .detail = std::string(detail)});
}

void JobCtx::Progress(const ProgressStep& step) {
    std::lock_guard lock(m_.mu_);
    Job& j = e_->job;
    if (j.status != kJobRunning) return;  // a cancelled or paused job keeps what it showed
    j.progress = step.fraction;
    if (step.detail.empty()) return;
    j.detail = step.detail;
    j.detailKey = step.key;
    j.detailArgs = step.args;
}

void JobCtx::SetHost(std::string name) {
    std::lock_guard lock(m_.mu_);
    e_->job.host = std::move(name);
}

bool JobCtx::TryHoldGpu(uint64_t memory) { return m_.TakeGpu(*e_, memory); }

void JobCtx::ReleaseGpu() { m_.ReleaseGpu(*e_, JobEntry::Gpu::body); }

Result<> JobCtx::MemoryFits(uint64_t memory) const { return m_.MemoryFits(memory); }

void JobCtx::AddOutput(std::string output) {
    std::lock_guard lock(m_.mu_);
    e_->job.outputs.push_back(std::move(output));
    m_.Persist();
}

Result<> JobCtx::Run(const Command& cmd, const ProgressParser& parse, const LogFilter& redact) {
    Logf("$ {}", commandLine(cmd));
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
            if (auto step = parse(line)) Progress(*step);
        } catch (...) {
            parserFault = std::current_exception();
        }
    });
    auto flush = [&] {
        LogRaw(logBuf);
        logBuf.clear();
    };
    // A grandchild that outlives the program does not hold the job up; everything is read and
    // logged before Run returns.
    CancelSignal cancel = Cancelled();
    auto run = RunCapture(cmd, {.merge = true,
                                .cancel = &cancel,
                                .termGrace = kTermGrace,
                                .onOutput =
                                    [&](std::string_view chunk) {
                                        split.Feed(chunk);
                                        flush();
                                    },
                                .untilExit = true});
    split.Finish();
    flush();
    if (!run) return std::unexpected(run.error());
    if (run->cancelled) return Fail(codes::kCancelled);
    if (parserFault) std::rethrow_exception(parserFault);
    if (!run->status.Ok()) return Failf("{}: {}", cmd.program.filename().string(), run->status.Describe());
    return {};
}

}  // namespace studio
