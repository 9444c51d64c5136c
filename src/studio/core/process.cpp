#include "studio/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "studio/core/cancel.h"

extern char** environ;

namespace studio {
namespace fsys = std::filesystem;
namespace {

bool isExecutable(const fsys::path& p) {
    std::error_code ec;
    return fsys::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A write to a child that has gone must not raise SIGPIPE in the studio (whose default action
// would end it): the signal is held for this thread and the one this write raised is taken back.
ssize_t writeQuiet(int fd, const void* data, size_t n) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t r = ::write(fd, data, n);
    int e = errno;
    if (r < 0 && e == EPIPE && !sigismember(&old, SIGPIPE)) {
        timespec zero{};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return r;
}

}  // namespace

std::string ExitStatus::Describe() const {
    if (code >= 0) return fmt::format("exit status {}", code);
    const char* name = ::sigdescr_np(signal);
    std::string s = name ? name : fmt::format("signal {}", signal);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + s;
}

std::vector<std::string> Environ() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

std::optional<fsys::path> LookPath(std::string_view name, std::string_view path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        if (isExecutable(fsys::path(name))) return fsys::path(name);
        return std::nullopt;
    }
    std::string search(path);
    if (search.empty()) {
        const char* p = std::getenv("PATH");
        search = p ? p : "/usr/local/bin:/usr/bin:/bin";
    }
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        if (dir.empty()) dir = ".";
        fsys::path cand = fsys::path(dir) / name;
        if (isExecutable(cand)) return cand;
        start = end + 1;
    }
    return std::nullopt;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }
Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        end();
        pid_ = std::exchange(o.pid_, -1);
        group_ = o.group_;
        reaped_ = o.reaped_.exchange(false);
        in_ = std::move(o.in_), out_ = std::move(o.out_), err_ = std::move(o.err_);
    }
    return *this;
}
Process::~Process() { end(); }

void Process::end() {
    in_.Reset(), out_.Reset(), err_.Reset();  // a child blocked on a pipe sees it close
    if (pid_ > 0 && !reaped_) {
        Signal(SIGKILL);
        (void)Wait();
    }
    pid_ = -1;
}

pid_t Process::Release() {
    pid_t pid = reaped_ ? -1 : pid_;
    pid_ = -1;
    reaped_ = false;
    in_.Reset(), out_.Reset(), err_.Reset();
    return pid;
}

void Process::Signal(int sig) const {
    if (pid_ <= 0 || reaped_) return;
    if (group_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
}

namespace {

ExitStatus statusOf(int st) {
    ExitStatus es;
    if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
    return es;
}

}  // namespace

Result<ExitStatus> Process::Wait() {
    if (pid_ <= 0 || reaped_) return Fail("wait: process not started");
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return Fail(SysError("wait", std::to_string(pid_), errno));
    }
    reaped_ = true;
    return statusOf(st);
}

Result<std::optional<ExitStatus>> Process::TryWait() {
    if (pid_ <= 0 || reaped_) return Fail("wait: process not started");
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0) return Fail(SysError("wait", std::to_string(pid_), errno));
    if (r == 0) return std::optional<ExitStatus>();
    reaped_ = true;
    return std::optional<ExitStatus>(statusOf(st));
}

Result<> Process::WaitExited() const {
    if (pid_ <= 0 || reaped_) return Fail("wait: process not started");
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
        if (errno == EINTR) continue;
        return Fail(SysError("wait", std::to_string(pid_), errno));
    }
}

namespace {

// The program to run, resolved against the child's PATH as a shell would.
Result<fsys::path> resolveProgram(const Command& cmd) {
    std::string childPath;
    if (cmd.env)
        for (auto& e : *cmd.env)
            if (e.starts_with("PATH=")) childPath = e.substr(5);
    const std::string name = cmd.program.string();
    if (auto prog = LookPath(name, childPath)) return *prog;
    if (name.find('/') == std::string::npos) return Failf("exec: \"{}\": executable file not found in $PATH", name);
    // Something that is there but cannot be run (no execute bit, a folder) is not "missing".
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 || errno == EACCES) return Failf("fork/exec {}: permission denied", name);
    return Failf("fork/exec {}: no such file or directory", name);
}

// Everything execve needs, built before fork: the child may only make async-signal-safe calls.
// Pinned in place, since argv and envp point into the strings.
struct ChildImage {
    ChildImage(const Command& cmd, const fsys::path& prog) : program(prog.string()), cwd(cmd.cwd.string()) {
        args.reserve(cmd.args.size() + 1);
        args.push_back(cmd.program.string());
        args.insert(args.end(), cmd.args.begin(), cmd.args.end());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        env = cmd.env ? *cmd.env : Environ();
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    ChildImage(const ChildImage&) = delete;
    ChildImage& operator=(const ChildImage&) = delete;

    std::string program, cwd;
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
};

// Both ends of the standard streams' pipes and of the pipe on which the child reports a failed
// start (close-on-exec: a successful exec closes it, and the parent reads its end).
struct Pipes {
    UniqueFd inR, inW, outR, outW, errR, errW, execR, execW;
};

bool makePipe(UniqueFd& r, UniqueFd& w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r.Reset(fds[0]), w.Reset(fds[1]);
    return true;
}

Result<Pipes> makePipes(const SpawnOptions& opts, const std::string& program) {
    Pipes p;
    if ((opts.in == Stream::Pipe && !makePipe(p.inR, p.inW)) ||
        (opts.out == Stream::Pipe && !makePipe(p.outR, p.outW)) ||
        (opts.err == Stream::Pipe && !makePipe(p.errR, p.errW)) || !makePipe(p.execR, p.execW))
        return Fail(SysError("pipe", program, errno));
    return p;
}

[[noreturn]] void failChild(int execW) {
    int e = errno;
    (void)!::write(execW, &e, sizeof e);
    ::_exit(127);
}

// The child's side of Spawn, between fork and exec.
[[noreturn]] void runChild(const ChildImage& image, const SpawnOptions& opts, const Pipes& pipes, int devNull,
                           [[maybe_unused]] pid_t parent) {
    if (opts.detach) {
        ::setsid();
        pid_t g = ::fork();
        if (g != 0) ::_exit(g < 0 ? 127 : 0);
    }
#ifdef __linux__
    if (opts.endWithCaller && !opts.detach) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The studio may have died before the request took hold: nobody would kill us then.
        if (::getppid() != parent) ::_exit(127);
    }
#endif
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (opts.newGroup) ::setpgid(0, 0);
    const int execW = pipes.execW.Get();
    if (opts.memoryLimit > 0) {
        struct rlimit limit {
            .rlim_cur = opts.memoryLimit, .rlim_max = opts.memoryLimit
        };
        if (::setrlimit(RLIMIT_AS, &limit) != 0) failChild(execW);
    }
    int in = opts.in == Stream::Pipe ? pipes.inR.Get() : opts.in == Stream::Inherit ? 0 : devNull;
    int out = opts.out == Stream::Pipe      ? pipes.outW.Get()
              : opts.out == Stream::Inherit ? 1
              : opts.out == Stream::Fd      ? opts.outFd
                                            : devNull;
    int err = opts.err == Stream::Pipe      ? pipes.errW.Get()
              : opts.err == Stream::Inherit ? 2
              : opts.err == Stream::Merge   ? out
                                            : devNull;
    if ((in != 0 && ::dup2(in, 0) < 0) || (out != 1 && ::dup2(out, 1) < 0) || (err != 2 && ::dup2(err, 2) < 0))
        failChild(execW);
    // Sockets and files the studio opened without close-on-exec must not leak into children
    // (a leaked listening socket would keep the studio's port busy after it exits).
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!image.cwd.empty() && ::chdir(image.cwd.c_str()) != 0) failChild(execW);
    ::execve(image.program.c_str(), image.argv.data(), image.envp.data());
    failChild(execW);
}

// The errno the child sent before it could exec, or 0 once the exec closed the pipe.
int startFailure(const UniqueFd& execR) {
    int childErr = 0;
    return ReadSome(execR.Get(), &childErr, sizeof childErr) == sizeof childErr ? childErr : 0;
}

}  // namespace

Result<Process> Spawn(const Command& cmd, const SpawnOptions& opts) {
    const fsys::path prog = TRY(resolveProgram(cmd));
    const ChildImage image(cmd, prog);
    Pipes pipes = TRY(makePipes(opts, image.program));
    UniqueFd devNull = OpenFd("/dev/null", O_RDWR);
    const pid_t parent = ::getpid();  // read before fork: the child compares it

    pid_t pid = ::fork();
    if (pid < 0) return Fail(SysError("fork", image.program, errno));
    if (pid == 0) runChild(image, opts, pipes, devNull.Get(), parent);

    if (opts.newGroup) ::setpgid(pid, pid);  // also from the parent, so a signal right away reaches the group
    devNull.Reset();
    pipes.inR.Reset(), pipes.outW.Reset(), pipes.errW.Reset(), pipes.execW.Reset();
    if (int childErr = startFailure(pipes.execR)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        if (!image.cwd.empty() && childErr == ENOENT && !isExecutable(prog))
            return Fail(SysError("fork/exec", image.program, childErr));
        return Fail(SysError(image.cwd.empty() ? "fork/exec" : "chdir/exec",
                             image.cwd.empty() ? image.program : image.cwd, childErr));
    }
    if (opts.detach) {  // the intermediate child has exited: the grandchild is init's
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        return Process{};
    }
    Process p;
    p.pid_ = pid;
    p.group_ = opts.newGroup;
    p.in_ = std::move(pipes.inW);
    p.out_ = std::move(pipes.outR);
    p.err_ = std::move(pipes.errR);
    return p;
}

namespace {

using Clock = std::chrono::steady_clock;

// One run of RunCapture: a poll loop over the three streams, the cancel signal and the program's
// end, so that a child filling one pipe while we write another can never deadlock us.
class Capture {
  public:
    Capture(const CaptureOptions& opts, Process& p)
        : opts_(opts),
          p_(p),
          limited_(opts.timeLimit || opts.cancel),
          watching_(limited_ || opts.untilExit),
          in_(p.StdinFd()),
          out_(p.StdoutFd()),
          err_(p.StderrFd()),
          cancelFd_(opts.cancel ? opts.cancel->Fd() : -1),
          exitedFd_(watching_ ? exited_.Fd() : -1),  // made before anyone fires it
          deadline_(Clock::now() + opts.timeLimit.value_or(std::chrono::milliseconds(0))) {
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    Result<Captured> Run() {
        startWatcher();
        while (turn()) {}
        stopLeftovers();
        if (watcher_.joinable()) watcher_.join();
        c_.status = TRY(p_.Wait());
        return std::move(c_);
    }

  private:
    // A limited run also watches for the program's end, so that a time limit or a signal still
    // holds once it has closed its output. The watcher leaves the child unreaped: its pid and
    // group cannot be reused while signals may still go to them.
    void startWatcher() {
        if (watching_)
            watcher_ = std::jthread([this] {
                (void)p_.WaitExited();
                exited_.Fire();
            });
    }

    // One turn of the loop; false once the run is over.
    bool turn() {
        // The signal is looked at first: once fired, the run counts as cancelled even when the
        // program has already ended.
        if (opts_.cancel && !c_.cancelled && opts_.cancel->Fired()) {
            c_.cancelled = true;
            if (opts_.termGrace.count() <= 0) return false;
            p_.Signal(SIGTERM);
            killAt_ = Clock::now() + opts_.termGrace;
        }
        // Read once per turn: an end seen after this is still seen by the poll below.
        const bool hasExited = exited_.Fired();
        if (hasExited && (opts_.untilExit || c_.cancelled || (out_ < 0 && err_ < 0))) {
            if (out_ >= 0) readFrom(out_);  // what it wrote before it ended
            if (err_ >= 0) readFrom(err_);
            return false;
        }
        if (!watching_ && out_ < 0 && err_ < 0 && in_ < 0) return false;
        auto wait = pollWait(hasExited);
        if (!wait) return false;
        return poll(*wait, hasExited);
    }

    // How long the next poll may block (-1: until something happens), or nothing when a time
    // limit has run out.
    std::optional<int> pollWait(bool hasExited) {
        int wait = -1;
        auto cap = [&](Clock::time_point t) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, wait < 0 ? 1000 : wait));
        };
        if (opts_.timeLimit && !c_.cancelled) {
            if (Clock::now() >= deadline_) {
                c_.timedOut = true;
                return std::nullopt;
            }
            cap(deadline_);
        }
        if (killAt_) {
            if (Clock::now() >= *killAt_) {
                p_.Signal(SIGKILL);
                killAt_.reset();
                if (!watching_) return std::nullopt;
            } else {
                cap(*killAt_);
            }
        }
        // Signals without a descriptor are looked at often.
        if ((opts_.cancel && cancelFd_ < 0 && !c_.cancelled) || (watching_ && exitedFd_ < 0 && !hasExited))
            wait = wait < 0 ? 50 : std::min(wait, 50);
        return wait;
    }

    bool poll(int wait, bool hasExited) {
        pollfd fds[5];
        int nfds = 0;
        if (in_ >= 0) fds[nfds++] = {in_, POLLOUT, 0};
        if (out_ >= 0) fds[nfds++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[nfds++] = {err_, POLLIN, 0};
        if (cancelFd_ >= 0 && !c_.cancelled) fds[nfds++] = {cancelFd_, POLLIN, 0};
        if (exitedFd_ >= 0 && !hasExited) fds[nfds++] = {exitedFd_, POLLIN, 0};
        if (::poll(fds, static_cast<nfds_t>(nfds), wait) < 0) return errno == EINTR;
        for (int i = 0; i < nfds; ++i) {
            if (!fds[i].revents || fds[i].fd == cancelFd_ || fds[i].fd == exitedFd_) continue;
            if (fds[i].fd == in_) writeInput();
            else if (fds[i].fd == out_) readFrom(out_);
            else if (fds[i].fd == err_) readFrom(err_);
        }
        return true;
    }

    void writeInput() {
        const std::string_view input = opts_.input;
        ssize_t n = writeQuiet(in_, input.data() + written_, input.size() - written_);
        if (n > 0) written_ += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written_ == input.size()) {
            p_.CloseStdin();
            in_ = -1;
        }
    }

    void readFrom(int& fd) {
        char buf[65536];
        for (;;) {
            ssize_t n = ReadSome(fd, buf, sizeof buf);
            if (n > 0) {
                std::string_view chunk(buf, static_cast<size_t>(n));
                if (opts_.onOutput && fd == out_) {
                    opts_.onOutput(chunk);
                } else {
                    std::string& text = fd == out_ ? c_.out : c_.err;
                    if (text.size() < opts_.maxOutput) text.append(chunk.substr(0, opts_.maxOutput - text.size()));
                }
                continue;
            }
            if (n == 0 || errno != EAGAIN) fd = -1;  // end of stream or a read fault
            return;
        }
    }

    // Overrun, cancelled without grace, or still writing when we stopped listening: the whole
    // group goes, so that waiting for it cannot block. A program that ended while a grandchild
    // holds the pipe leaves the grandchild alone.
    void stopLeftovers() {
        const bool ended = exited_.Fired();
        const bool graced = opts_.termGrace.count() > 0;
        if (c_.timedOut || (c_.cancelled && (!graced || !ended)) ||
            (limited_ && !opts_.untilExit && !ended && (out_ >= 0 || err_ >= 0)))
            p_.Signal(SIGKILL);
    }

    const CaptureOptions& opts_;
    Process& p_;
    const bool limited_, watching_;
    Captured c_;
    size_t written_ = 0;
    int in_, out_, err_;  // -1 once closed; owned by p_
    CancelSignal exited_;
    const int cancelFd_, exitedFd_;
    const Clock::time_point deadline_;
    std::optional<Clock::time_point> killAt_;  // the end of the grace after SIGTERM
    std::jthread watcher_;                     // last: joined before the members above go
};

}  // namespace

Result<Captured> RunCapture(const Command& cmd, const CaptureOptions& opts) {
    const bool limited = opts.timeLimit || opts.cancel;
    SpawnOptions o;
    o.in = opts.input.empty() ? Stream::Null : Stream::Pipe;
    o.out = Stream::Pipe;
    o.err = opts.merge ? Stream::Merge : Stream::Pipe;
    o.newGroup = limited;
    o.endWithCaller = true;  // this thread waits for the child below until it has ended
    o.memoryLimit = opts.memoryLimit;
    Process p = TRY(Spawn(cmd, o));
    return Capture(opts, p).Run();
}

Result<> StartDetached(const Command& cmd) {
    SpawnOptions o;
    o.detach = true;
    auto p = Spawn(cmd, o);
    if (!p) return std::unexpected(p.error());
    return {};
}

}  // namespace studio
