#include "studio/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

#include "studio/core/cancel.h"

extern char** environ;

namespace studio {
namespace fsys = std::filesystem;
namespace {

bool isExecutable(const fsys::path& p) {
    std::error_code ec;
    return fsys::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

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
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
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
        closeFd(in_), closeFd(out_), closeFd(err_);
        pid_ = o.pid_, group_ = o.group_, in_ = o.in_, out_ = o.out_, err_ = o.err_;
        o.pid_ = -1, o.in_ = o.out_ = o.err_ = -1;
    }
    return *this;
}
Process::~Process() { closeFd(in_), closeFd(out_), closeFd(err_); }
void Process::CloseStdin() { closeFd(in_); }
void Process::Signal(int sig) const {
    if (pid_ <= 0) return;
    if (group_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
}
Result<ExitStatus> Process::Wait() {
    if (pid_ <= 0) return Fail("wait: process not started");
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return Fail(SysError("wait", std::to_string(pid_), errno));
    }
    ExitStatus es;
    if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
    return es;
}

Result<> Process::WaitExited() const {
    if (pid_ <= 0) return Fail("wait: process not started");
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
        if (errno == EINTR) continue;
        return Fail(SysError("wait", std::to_string(pid_), errno));
    }
}

Result<Process> Spawn(const Command& cmd, const SpawnOptions& opts) {
    // Resolve the program against the child's PATH, as a shell would.
    std::string childPath;
    if (cmd.env)
        for (auto& e : *cmd.env)
            if (e.starts_with("PATH=")) childPath = e.substr(5);
    auto prog = LookPath(cmd.program.string(), childPath);
    if (!prog) {
        if (cmd.program.string().find('/') != std::string::npos)
            return Failf("fork/exec {}: no such file or directory", cmd.program.string());
        return Failf("exec: \"{}\": executable file not found in $PATH", cmd.program.string());
    }

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::string progStr = prog->string();
    std::vector<std::string> argStore;
    argStore.reserve(cmd.args.size() + 1);
    argStore.push_back(cmd.program.string());
    for (auto& a : cmd.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = cmd.env ? *cmd.env : Environ();
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = cmd.cwd.string();

    int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1}, execP[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {inP, outP, errP, execP}) closeFd(p[0]), closeFd(p[1]);
    };
    if ((opts.in == Stream::Pipe && !makePipe(inP)) || (opts.out == Stream::Pipe && !makePipe(outP)) ||
        (opts.err == Stream::Pipe && !makePipe(errP)) || !makePipe(execP)) {
        int e = errno;
        closeAll();
        return Fail(SysError("pipe", progStr, e));
    }
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    [[maybe_unused]] const pid_t parent = ::getpid();  // read before fork: the child compares it

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        closeAll();
        if (devNull >= 0) ::close(devNull);
        return Fail(SysError("fork", progStr, e));
    }
    if (pid == 0) {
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
        if (opts.memoryLimit > 0) {
            struct rlimit limit{.rlim_cur = opts.memoryLimit, .rlim_max = opts.memoryLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                int e = errno;
                (void)!::write(execP[1], &e, sizeof e);
                ::_exit(127);
            }
        }
        int in = opts.in == Stream::Pipe ? inP[0] : opts.in == Stream::Inherit ? 0 : devNull;
        int out = opts.out == Stream::Pipe      ? outP[1]
                  : opts.out == Stream::Inherit ? 1
                  : opts.out == Stream::Fd      ? opts.outFd
                                                : devNull;
        int err = opts.err == Stream::Pipe ? errP[1] : opts.err == Stream::Inherit ? 2 : opts.err == Stream::Merge ? out : devNull;
        if ((in != 0 && ::dup2(in, 0) < 0) || (out != 1 && ::dup2(out, 1) < 0) || (err != 2 && ::dup2(err, 2) < 0)) {
            int e = errno;
            (void)!::write(execP[1], &e, sizeof e);
            ::_exit(127);
        }
        // Sockets and files the studio opened without close-on-exec must not leak into children
        // (a leaked listening socket would keep the studio's port busy after it exits).
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(execP[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(progStr.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(execP[1], &e, sizeof e);
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    if (opts.newGroup) ::setpgid(pid, pid);  // also from the parent, so a signal right away reaches the group
    closeFd(inP[0]), closeFd(outP[1]), closeFd(errP[1]), closeFd(execP[1]);
    int childErr = 0;
    ssize_t n;
    do n = ::read(execP[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    closeFd(execP[0]);
    if (n == sizeof childErr) {
        int st;
        ::waitpid(pid, &st, 0);
        closeFd(inP[1]), closeFd(outP[0]), closeFd(errP[0]);
        if (!cwd.empty() && childErr == ENOENT && !isExecutable(*prog))
            return Fail(SysError("fork/exec", progStr, childErr));
        return Fail(SysError(cwd.empty() ? "fork/exec" : "chdir/exec", cwd.empty() ? progStr : cwd, childErr));
    }
    if (opts.detach) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        closeFd(inP[1]), closeFd(outP[0]), closeFd(errP[0]);
        return Process{};
    }
    Process p;
    p.pid_ = pid;
    p.group_ = opts.newGroup;
    p.in_ = inP[1];
    p.out_ = outP[0];
    p.err_ = errP[0];
    return p;
}

Result<Captured> RunCapture(const Command& cmd, const CaptureOptions& opts) {
    using Clock = std::chrono::steady_clock;
    const std::string_view input = opts.input;
    const bool limited = opts.timeLimit || opts.cancel;
    SpawnOptions o;
    o.in = input.empty() ? Stream::Null : Stream::Pipe;
    o.out = Stream::Pipe;
    o.err = opts.merge ? Stream::Merge : Stream::Pipe;
    o.newGroup = limited;
    o.endWithCaller = true;  // this thread waits for the child below until it has ended
    o.memoryLimit = opts.memoryLimit;
    auto p = Spawn(cmd, o);
    if (!p) return std::unexpected(p.error());
    Captured c;
    size_t written = 0;
    int in = p->StdinFd(), out = p->StdoutFd(), err = p->StderrFd();
    for (int fd : {in, out, err})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // A limited run also watches for the program's end, so that a time limit or a signal still
    // holds once it has closed its output. The watcher leaves the child unreaped: its pid and
    // group cannot be reused while signals may still go to them.
    CancelSignal exited;
    const bool watching = limited || opts.untilExit;
    const int cancelFd = opts.cancel ? opts.cancel->Fd() : -1;
    const int exitedFd = watching ? exited.Fd() : -1;  // made before anyone fires it
    std::jthread watcher;
    if (watching)
        watcher = std::jthread([&] {
            (void)p->WaitExited();
            exited.Fire();
        });
    const auto deadline = Clock::now() + opts.timeLimit.value_or(std::chrono::milliseconds(0));
    std::optional<Clock::time_point> killAt;  // the end of the grace after SIGTERM

    auto readFrom = [&](int& fd) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                std::string_view chunk(buf, static_cast<size_t>(n));
                if (opts.onOutput && fd == out) {
                    opts.onOutput(chunk);
                } else {
                    std::string& text = fd == out ? c.out : c.err;
                    if (text.size() < opts.maxOutput) text.append(chunk.substr(0, opts.maxOutput - text.size()));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) fd = -1;  // end of stream or a read fault
            return;
        }
    };

    // One poll loop for the three streams, the signal and the program's end: a child that fills
    // one pipe while we write another can never deadlock us.
    for (;;) {
        // The signal is looked at first: once fired, the run counts as cancelled even when the
        // program has already ended.
        if (opts.cancel && !c.cancelled && opts.cancel->Fired()) {
            c.cancelled = true;
            if (opts.termGrace.count() <= 0) break;
            p->Signal(SIGTERM);
            killAt = Clock::now() + opts.termGrace;
        }
        // Read once per turn: an end seen after this is still seen by the poll below.
        const bool hasExited = exited.Fired();
        if (hasExited && (opts.untilExit || c.cancelled || (out < 0 && err < 0))) {
            if (out >= 0) readFrom(out);  // what it wrote before it ended
            if (err >= 0) readFrom(err);
            break;
        }
        if (!watching && out < 0 && err < 0 && in < 0) break;
        int wait = -1;
        auto cap = [&](Clock::time_point t) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, wait < 0 ? 1000 : wait));
        };
        if (opts.timeLimit && !c.cancelled) {
            if (Clock::now() >= deadline) {
                c.timedOut = true;
                break;
            }
            cap(deadline);
        }
        if (killAt) {
            if (Clock::now() >= *killAt) {
                p->Signal(SIGKILL);
                killAt.reset();
                if (!watching) break;
            } else {
                cap(*killAt);
            }
        }
        // Signals without a descriptor are looked at often.
        if ((opts.cancel && cancelFd < 0 && !c.cancelled) || (watching && exitedFd < 0 && !hasExited))
            wait = wait < 0 ? 50 : std::min(wait, 50);
        pollfd fds[5];
        int nfds = 0;
        if (in >= 0) fds[nfds++] = {in, POLLOUT, 0};
        if (out >= 0) fds[nfds++] = {out, POLLIN, 0};
        if (err >= 0) fds[nfds++] = {err, POLLIN, 0};
        if (cancelFd >= 0 && !c.cancelled) fds[nfds++] = {cancelFd, POLLIN, 0};
        if (exitedFd >= 0 && !hasExited) fds[nfds++] = {exitedFd, POLLIN, 0};
        if (::poll(fds, static_cast<nfds_t>(nfds), wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < nfds; ++i) {
            if (!fds[i].revents || fds[i].fd == cancelFd || fds[i].fd == exitedFd) continue;
            if (fds[i].fd == in) {
                ssize_t n = writeQuiet(in, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    p->CloseStdin();
                    in = -1;
                }
            } else if (fds[i].fd == out) {
                readFrom(out);
            } else if (fds[i].fd == err) {
                readFrom(err);
            }
        }
    }
    // Overrun, cancelled without grace, or still writing when we stopped listening: the whole
    // group goes, so that waiting for it cannot block. A program that ended while a grandchild
    // holds the pipe leaves the grandchild alone.
    bool ended = exited.Fired();
    const bool graced = opts.termGrace.count() > 0;
    if (c.timedOut || (c.cancelled && (!graced || !ended)) || (limited && !opts.untilExit && !ended && (out >= 0 || err >= 0)))
        p->Signal(SIGKILL);
    if (watcher.joinable()) watcher.join();
    auto st = p->Wait();
    if (!st) return std::unexpected(st.error());
    c.status = *st;
    return c;
}

Result<> StartDetached(const Command& cmd) {
    SpawnOptions o;
    o.detach = true;
    auto p = Spawn(cmd, o);
    if (!p) return std::unexpected(p.error());
    return {};
}

}  // namespace studio
