/*
 * Runs ComfyUI as a child process and judges its readiness over HTTP. Ensure probes first, then
 * calls Start and polls until the server answers, the deadline passes, the caller cancels or the
 * process is gone. Start hands the spawned process to a watcher thread, which waits for it, clears
 * cmd_ and fires the exit signal that Ensure, StopOurs and ServerExit hand out or wait on. mu_
 * guards cmd_, exit_ and watchers_; waits for an exit happen outside it, because the watcher needs
 * the lock before it can fire.
 */
#include "studio/services/comfy_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/process.h"
#include "studio/net/http_client.h"
#include "studio/platform/dirs.h"
#include "studio/services/extra_paths.h"
#include "studio/services/port.h"

namespace studio {
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

ComfyService::ComfyService(const Config& cfg, ComfyLimits limits) : cfg_(cfg), limits_(limits) {}

ComfyService::~ComfyService() {
    // Only the studio's own server: one the user started keeps running after the studio.
    StopOurs();
    // Swapped out under the lock but joined after it: a watcher takes mu_ to clear cmd_, so
    // joining with the lock held would deadlock.
    std::vector<Watcher> watchers;
    {
        std::lock_guard l(mu_);
        watchers.swap(watchers_);
    }
    watchers.clear();  // joins; each ends once its process has exited
}

int ComfyService::Port() const { return cfg_.Get().comfyPort; }

std::string ComfyService::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

Result<std::string> ComfyService::Address(const CancelSignal& cancelled) {
    TRY(Ensure(cancelled));
    return Url();
}

fsys::path ComfyService::LogPath() const { return LogsDir() / "comfyui.log"; }

bool ComfyService::Ready() const {
    auto r = net::Send({.method = "GET", .url = Url() + "/system_stats", .timeout = 2s});
    return r && r->status == 200;
}

void ComfyService::ReapWatchers() {
    // Erasing a watcher joins its thread while the caller holds mu_. That is quick only because
    // done is set as the thread's last step, after it has let go of mu_.
    std::erase_if(watchers_, [](const Watcher& w) { return w.done->load(); });
}

Result<> ComfyService::Start() {
    // Held across the whole start, so that two starts cannot launch two servers.
    std::lock_guard l(mu_);
    ReapWatchers();
    Settings s = cfg_.Get();
    // Success here means only that something is running or listening, not that it answers; Ensure
    // does the waiting. cmd_ is tested as well as the port because a server still loading has not
    // opened its port yet.
    if (cmd_ || PortOpen(s.comfyPort)) return {};

    fsys::path dir = fsys::path(s.modelsRoot) / "comfyui";
    fsys::path python = dir / ".venv" / "bin" / "python";
    std::error_code ec;
    if (!fsys::exists(python, ec)) return Fail(codes::kComfyUINotInstalled);

    fsys::path logPath = LogPath();
    UniqueFd log = OpenFd(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!log) return Fail(SysError("open", logPath.string(), errno));
    ::fchmod(log.Get(), 0600);  // an older log may have been created with other permissions

    fsys::path extra = WriteExtraPaths(s.modelsRoot);
    Command cmd{.program = python,
                .args = {"main.py", "--listen", "127.0.0.1", "--port", std::to_string(s.comfyPort),
                         "--extra-model-paths-config", extra.string(), "--disable-auto-launch"},
                .env = Environ(),
                .cwd = dir};
    // An inherited value is removed first, so that the variable is not in the environment twice
    // with the winner left to whoever reads it.
    std::erase_if(*cmd.env, [](const std::string& e) { return e.starts_with("PYTORCH_ENABLE_MPS_FALLBACK="); });
    cmd.env->push_back("PYTORCH_ENABLE_MPS_FALLBACK=1");
    auto started =
        launcher_.Spawn(cmd, {.out = Stream::Fd, .err = Stream::Merge, .newGroup = true, .outFd = log.Get()});
    if (!started) return std::unexpected(started.error());

    // Shared by cmd_, the watcher and any StopOurs in progress, so the process object outlives the
    // reset of cmd_.
    auto proc = std::make_shared<Process>(std::move(*started));
    CancelSignal exited;
    cmd_ = proc;
    exit_ = exited;
    auto done = std::make_shared<std::atomic<bool>>(false);
    watchers_.push_back({std::jthread([this, proc, exited, log = std::move(log), done]() mutable {
                             (void)proc->Wait();
                             log.Reset();
                             {
                                 std::lock_guard l(mu_);
                                 // A later start has its own process: leave it alone.
                                 if (cmd_ == proc) cmd_.reset();
                             }
                             // Fired after cmd_ is cleared, so a caller woken by it, as in
                             // StopOurs, finds the server already forgotten.
                             exited.Fire();
                             done->store(true);
                         }),
                         done});
    return {};
}

Result<> ComfyService::Ensure(const CancelSignal& cancelled) {
    if (Ready()) return {};
    TRY(Start());
    auto deadline = std::chrono::steady_clock::now() + limits_.readyDeadline;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return Fail(codes::kComfyUITimeout);
        if (Ready()) return {};
        CancelSignal exited;
        {
            // Copied afresh each round, since another thread may have started a new server with
            // its own signal.
            std::lock_guard l(mu_);
            exited = exit_;
        }
        // Waking on the exit as well reports a crash at once instead of a second later. An exit
        // already seen (or one of an earlier server) no longer wakes: the pause still holds.
        bool cancel = exited.Fired() ? cancelled.WaitFor(limits_.readyPoll)
                                     : CancelSignal::WaitAny({cancelled, exited}, limits_.readyPoll) == 0;
        if (cancel) return Fail(codes::kCancelled);
        bool ours;
        {
            std::lock_guard l(mu_);
            ours = cmd_ != nullptr;
        }
        // Both must hold. With the port still open, another server may be coming up there, so the
        // loop goes on until the deadline.
        if (!ours && !PortOpen(Port())) return Fail(codes::kComfyUIExited);
    }
}

// Copies the process and its signal under mu_ and waits without it, or the watcher could not clear
// cmd_ and fire. The result says that there was a server to stop, even if the last wait runs out.
bool ComfyService::StopOurs() {
    std::shared_ptr<Process> proc;
    CancelSignal exited;
    {
        std::lock_guard l(mu_);
        proc = cmd_;
        exited = exit_;
    }
    if (!proc) return false;
    proc->Signal(SIGTERM);
    if (!exited.WaitFor(limits_.stopGrace)) {
        proc->Signal(SIGKILL);
        // SIGKILL cannot be refused; waiting for the watcher makes the caller see it stopped.
        (void)exited.WaitFor(5s);
    }
    return true;
}

void ComfyService::Stop() { Stop(StopScope::Any); }

void ComfyService::Stop(StopScope scope) {
    if (StopOurs() || scope == StopScope::Own) return;
    // Someone else's server: only a ComfyUI (its command line shows main.py), and only asked.
    if (pid_t pid = PidOnPort(Port()); pid > 0) ::kill(pid, SIGTERM);
}

void ComfyService::FreeMemory() {
    // Without a server there is nothing to free. The call can hold its caller for about 12 s: 2
    // for the probe, 10 for the request.
    if (!Ready()) return;
    (void)net::Send({.method = "POST",
                     .url = Url() + "/free",
                     .headers = {{"Content-Type", "application/json"}},
                     .body = json::Value::MakeObject({{"unload_models", true}, {"free_memory", true}}).Dump(),
                     .timeout = 10s});
}

CancelSignal ComfyService::ServerExit() {
    std::lock_guard l(mu_);
    // With no server of ours, the caller gets a new signal that nothing here fires.
    return cmd_ ? exit_ : CancelSignal();
}

ServiceState ComfyService::State() {
    pid_t pid = 0;
    bool ours;
    {
        std::lock_guard l(mu_);
        ours = cmd_ != nullptr;
        if (ours) pid = cmd_->Pid();
    }
    int p = Port();
    // Ready may take 2 s, so it runs after the lock is released; ours and running can therefore
    // describe slightly different moments.
    ServiceState st{.id = "comfyui", .running = Ready(), .ours = ours, .url = Url(), .logPath = LogPath().string()};
    st.starting = ours && !st.running;
    if (!ours && PortOpen(p)) pid = PidOnPort(p);
    st.pid = static_cast<int>(pid);
    return st;
}

Result<> ComfyService::Act(std::string_view action) {
    if (action == "start") return Start();
    if (action == "stop") {
        Stop();
        return {};
    }
    return Fail(codes::kActionUnknown);
}

}  // namespace studio
