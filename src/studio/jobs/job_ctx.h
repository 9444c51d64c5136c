#pragma once
// What a job body sees of the engine: its cancellation signal, its log, its progress, its
// outputs, and the one way to run outside programs inside a job.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "studio/core/cancel.h"
#include "studio/core/error.h"
#include "studio/core/process.h"

namespace studio {

class Jobs;
struct Job;
struct JobEntry;

// What a parser read from one output line.
struct ProgressStep {
    double fraction = -1;
    std::string detail;
    // The detail as a key of the interface's texts with its values (see Job::detailKey).
    std::string key;
    std::map<std::string, std::string> args;
};
// Given one line of output (without its line end): progress, or nullopt when the line carries
// none. Called on the runner's reader thread, never on the body's.
using ProgressParser = std::function<std::optional<ProgressStep>(std::string_view line)>;
// Given one line of output: what the job's log keeps of it, for programs that print a secret.
using LogFilter = std::function<std::string(std::string_view line)>;

class JobCtx {
  public:
    // Built by a worker for one run of one job; `logFd` is -1 when the log could not be opened.
    JobCtx(Jobs& engine, std::shared_ptr<JobEntry> entry, int logFd);
    JobCtx(const JobCtx&) = delete;
    JobCtx& operator=(const JobCtx&) = delete;

    // The job's one-shot signal: fired by Cancel or Pause, fired for good afterwards. Wait on it
    // (or on its Fd) together with other events to abandon work.
    CancelSignal Cancelled() const;
    bool IsCancelled() const;

    // Appends "[15:04:05] message" to the job's log (nothing without a log).
    template <class... A>
    void Logf(fmt::format_string<A...> f, A&&... a) {
        LogLine(fmt::format(f, std::forward<A>(a)...));
    }

    // Sets the job's progress (-1 indeterminate) and, when not empty, its detail. Memory only.
    void Progress(double fraction, std::string_view detail);
    // The same with the detail's key and values for the interface.
    void Progress(const ProgressStep& step);
    // Names the machine running the job (a ComfyUI host); shown on its row.
    void SetHost(std::string name);
    // Records a produced file (or link) and persists the list.
    void AddOutput(std::string output);

    // The local graphics processor's one slot (see Jobs::GpuHeld), for a body that places its work
    // on a local engine: true when the job holds it, as a "gpu"-lane job always does; otherwise
    // taken when free and `memory` bytes are available, and when memory is short the job's
    // detail says so ("waitMemory"). A slot the body took goes back with ReleaseGpu or when the
    // body returns.
    bool TryHoldGpu(uint64_t memory);
    void ReleaseGpu();
    // Jobs::MemoryFits: whether `memory` bytes can ever be free on this machine.
    Result<> MemoryFits(uint64_t memory) const;

    // Runs the program in a process group of its own, its standard output and error merged into
    // the job's log line by line (lines end at LF or CR) and through `parse` into Progress.
    // Errors: the start error unchanged; "<program file name>: exit status N" or ": signal: …";
    // "CANCELLED" once the signal fired (SIGTERM to the group, SIGKILL 8 s later).
    // `redact`, when given, rewrites each line before it reaches the log (the parser sees it as printed).
    Result<> Run(const Command& cmd, const ProgressParser& parse = {}, const LogFilter& redact = {});

    // The memory available now, from the engine's source (Jobs::MemoryAvailable); nullopt when unknown.
    std::optional<uint64_t> MemoryAvailable() const;

    const std::string& ID() const;
    bool HasLog() const { return logFd_ >= 0; }

  private:
    void LogLine(std::string_view message);
    void LogRaw(std::string_view bytes);

    Jobs& m_;
    std::shared_ptr<JobEntry> e_;
    int logFd_;
};

}  // namespace studio
