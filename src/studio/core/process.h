#pragma once
// The one way the studio starts outside programs: an argument vector (never a shell string), an
// optional full environment, a working folder, and explicit wiring of the standard streams.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/fd.h"

namespace studio {

class CancelSignal;

struct Command {
    std::filesystem::path program;                // absolute, or a bare name looked up on PATH
    std::vector<std::string> args;                // without the program name
    std::optional<std::vector<std::string>> env;  // full environment ("K=V"); the studio's own when absent
    std::filesystem::path cwd;                    // the studio's own when empty
};

enum class Stream {
    Null,     // /dev/null
    Inherit,  // the studio's own
    Pipe,     // a pipe the caller reads or writes
    Merge,    // standard error only: into the same place as standard output
    Fd,       // standard output only: the descriptor in SpawnOptions::outFd (a log file)
};

struct SpawnOptions {
    Stream in = Stream::Null;
    Stream out = Stream::Null;
    Stream err = Stream::Null;
    bool newGroup = false;  // own process group, so the whole tree can be signalled at once
    bool detach = false;    // run as an orphan adopted by init: nobody waits for it (no pipes)
    // Killed when the starting thread ends, and so when the studio dies (Linux only). Only for a
    // child that this very thread waits for until it ends; a server left running gets it through
    // a Launcher (launcher.h), whose thread lives as long as the server.
    bool endWithCaller = false;
    int outFd = -1;  // with out == Stream::Fd; the caller keeps owning it
    // The child's address space in bytes (RLIMIT_AS), for a program that a hostile input could
    // make take all the memory; past it the program's allocations fail. Zero: no bound.
    size_t memoryLimit = 0;
};

struct ExitStatus {
    int code = -1;   // exit code, or -1 when killed by a signal
    int signal = 0;  // the signal that ended it
    bool Ok() const { return code == 0; }
    std::string Describe() const;  // "exit status 2", "signal: killed"
};

// A started child. Owns its pipe ends and the child itself: dropped before it was reaped, it kills
// the child (its whole group when started with newGroup) and reaps it, so no child outlives its
// owner by accident. Release hands the child over on purpose.
class Process {
  public:
    Process() = default;
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t Pid() const { return pid_; }
    int StdinFd() const { return in_.Get(); }
    int StdoutFd() const { return out_.Get(); }
    int StderrFd() const { return err_.Get(); }
    void CloseStdin() { in_.Reset(); }
    // Signals the child, or its whole group when it was started with newGroup; nothing once it
    // has been reaped (its pid may belong to another process by then).
    void Signal(int sig) const;
    Result<ExitStatus> Wait();
    // The status when the child has ended (and reaps it), nothing while it runs.
    Result<std::optional<ExitStatus>> TryWait();
    // Blocks until the child has ended but leaves it unreaped, so its pid (and group) cannot be
    // reused while another thread may still signal it; Wait reaps it afterwards.
    Result<> WaitExited() const;
    // Gives the child up: it keeps running, and reaping it is the caller's business. Its pid.
    pid_t Release();

  private:
    friend Result<Process> Spawn(const Command&, const SpawnOptions&);
    void end();  // kills and reaps a child still ours

    pid_t pid_ = -1;
    bool group_ = false;
    std::atomic<bool> reaped_{false};  // set by the thread that waits, read by those that signal
    UniqueFd in_, out_, err_;
};

Result<Process> Spawn(const Command& cmd, const SpawnOptions& opts);

struct Captured {
    ExitStatus status;
    std::string out;  // standard output (and error, when merged)
    std::string err;
    bool timedOut = false;   // stopped at the time limit
    bool cancelled = false;  // stopped because the signal fired
};

struct CaptureOptions {
    std::string_view input;  // fed on standard input, which is then closed
    bool merge = false;      // standard error into the same text as standard output
    // With a limit or a signal the program runs in a group of its own, and the whole group is
    // stopped when the time is up or the signal fires.
    std::optional<std::chrono::milliseconds> timeLimit;
    const CancelSignal* cancel = nullptr;
    // After the signal: SIGTERM to the group, and SIGKILL once this has passed; zero kills at once.
    std::chrono::milliseconds termGrace{0};
    size_t maxOutput = SIZE_MAX;  // per stream; the rest is read and dropped
    // Standard output (merged or not) handed over one read at a time instead of collected.
    std::function<void(std::string_view)> onOutput;
    // Done once the program has ended and what it wrote is read, even while a grandchild still
    // holds the pipe open; otherwise the streams are read to their end.
    bool untilExit = false;
    size_t memoryLimit = 0;  // as SpawnOptions::memoryLimit
};

// Runs to completion, collecting both streams. A program that cannot be started is an error; a
// failing exit status, a time-out or a cancellation is not (see Captured). The program is killed
// if the studio dies meanwhile (Linux); a grandchild in a session of its own is beyond that reach.
Result<Captured> RunCapture(const Command& cmd, const CaptureOptions& opts);
inline Result<Captured> RunCapture(const Command& cmd, std::string_view input = {}, bool merge = false) {
    return RunCapture(cmd, CaptureOptions{.input = input, .merge = merge});
}

// Starts a program without waiting for it and without leaving a zombie behind (a detached
// grandchild): for handing a link or a folder to the desktop.
Result<> StartDetached(const Command& cmd);

// Finds a bare program name on the given PATH (the studio's own when empty); names with a slash
// are returned unchanged when executable.
std::optional<std::filesystem::path> LookPath(std::string_view name, std::string_view path = {});

// The studio's environment as "K=V" entries, to extend for a child.
std::vector<std::string> Environ();

}  // namespace studio
