#include "studio/services/llm_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/process.h"
#include "studio/net/http_client.h"
#include "studio/platform/dirs.h"
#include "studio/services/port.h"

namespace studio {
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A server that ignores SIGTERM at shutdown is killed after this, so the studio can exit.
constexpr auto kShutdownGrace = 10s;
}  // namespace

LLMService::LLMService(const Config& cfg, LLMLimits limits) : cfg_(cfg), limits_(limits) {}

LLMService::~LLMService() {
    closing_.Fire();
    std::jthread starter;
    {
        std::lock_guard l(mu_);
        starter = std::move(starter_);
    }
    if (starter.joinable()) starter.join();  // its waits watch closing_
    std::vector<Watcher> watchers;
    {
        std::lock_guard l(mu_);
        if (cmd_) cmd_->Signal(SIGTERM);
        cmd_.reset();
        watchers.swap(watchers_);
    }
    for (auto& w : watchers) {
        // Also the servers already asked to stop: joining waits for their exit.
        if (!w.exited.WaitFor(kShutdownGrace)) w.proc->Signal(SIGKILL);
    }
    watchers.clear();
}

std::string LLMService::Url() const { return "http://127.0.0.1:" + std::to_string(limits_.port); }
std::string LLMService::BaseUrl() const { return Url() + "/v1"; }
fsys::path LLMService::LogPath() const { return LogsDir() / "llm.log"; }

fsys::path LLMService::ModelDir(const Settings& s) { return fsys::path(s.modelsRoot) / "llm" / s.agentLocalModel; }

bool LLMService::Ready() const {
    auto r = net::Send({.method = "GET", .url = BaseUrl() + "/models", .timeout = 2s});
    return r && r->status == 200;
}

void LLMService::ReapWatchers() {
    std::erase_if(watchers_, [](const Watcher& w) { return w.exited.Fired(); });
}

Result<> LLMService::Launch(const fsys::path& model) {
    Settings s = cfg_.Get();
    fsys::path program = fsys::path(s.modelsRoot) / "llm-env" / "bin" / "mlx_lm.server";
    fsys::path log = LogPath();
    UniqueFd fd = OpenFd(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd) ::fchmod(fd.Get(), 0600);  // an older log may have been made with other permissions
    Command cmd{.program = program,
                .args = {"--model", model.string(), "--host", "127.0.0.1", "--port", std::to_string(limits_.port)}};
    // Without a log the server still runs: its output is dropped.
    SpawnOptions opts{.newGroup = true};
    if (fd) opts = {.out = Stream::Fd, .err = Stream::Merge, .newGroup = true, .outFd = fd.Get()};
    auto started = launcher_.Spawn(cmd, opts);
    if (!started) return std::unexpected(started.error());
    auto proc = std::make_shared<Process>(std::move(*started));
    CancelSignal exited;
    cmd_ = proc;
    model_ = model;
    exit_ = exited;
    watchers_.push_back({std::jthread([this, proc, exited, fd = std::move(fd)]() mutable {
                             (void)proc->Wait();
                             fd.Reset();
                             {
                                 std::lock_guard l(mu_);
                                 if (cmd_ == proc) cmd_.reset();  // a later server is not ours to forget
                             }
                             exited.Fire();
                         }),
                         proc, exited});
    return {};
}

void LLMService::AwaitRelease(const std::shared_ptr<Process>& proc, const CancelSignal& exited,
                              const CancelSignal& cancelled) {
    if (CancelSignal::WaitAny({exited, cancelled}, limits_.releaseWait) == -1) {
        // The old model must not answer the next turn: a server that ignores SIGTERM is killed.
        proc->Signal(SIGKILL);
        (void)CancelSignal::WaitAny({exited, cancelled}, 5s);
    }
    // The exit closes the listening socket; a child it left behind could still hold it.
    auto deadline = std::chrono::steady_clock::now() + limits_.releaseWait;
    while (PortOpen(limits_.port) && std::chrono::steady_clock::now() < deadline && !cancelled.WaitFor(50ms)) {}
}

Result<std::string> LLMService::Ensure(const CancelSignal& cancelled) {
    fsys::path model = ModelDir(cfg_.Get());
    {
        std::shared_ptr<Process> old;
        CancelSignal oldExit;
        {
            std::lock_guard l(mu_);
            ReapWatchers();
            if (cmd_ && model_ != model) {
                cmd_->Signal(SIGTERM);
                old = cmd_;
                oldExit = exit_;
                cmd_.reset();
            }
        }
        if (old) AwaitRelease(old, oldExit, cancelled);

        std::lock_guard l(mu_);
        if (cancelled.Fired()) return Fail(codes::kCancelled);
        // A server someone else started on the port is used whatever model it serves.
        if (!cmd_ && !PortOpen(limits_.port)) TRY(Launch(model));
    }
    auto deadline = std::chrono::steady_clock::now() + limits_.readyDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Ready()) return BaseUrl();
        if (cancelled.WaitFor(limits_.readyPoll)) return Fail(codes::kCancelled);
    }
    return Fail(codes::kLLMTimeout);
}

void LLMService::Stop() {
    std::lock_guard l(mu_);
    if (!cmd_) return;
    cmd_->Signal(SIGTERM);
    cmd_.reset();
}

void LLMService::Stop(StopScope) { Stop(); }

ServiceState LLMService::State() {
    bool ours;
    int pid = 0;
    {
        std::lock_guard l(mu_);
        ours = cmd_ != nullptr;
        if (ours) pid = static_cast<int>(cmd_->Pid());
    }
    ServiceState st{
        .id = "assistant", .running = Ready(), .ours = ours, .pid = pid, .url = Url(), .logPath = LogPath().string()};
    st.starting = ours && !st.running;
    return st;
}

Result<> LLMService::Act(std::string_view action) {
    if (action == "stop") {
        Stop();
        return {};
    }
    if (action != "start") return Fail(codes::kActionUnknown);
    std::lock_guard l(mu_);
    // One start task at a time: a second click while it waits changes nothing.
    if (starterDone_ && !starterDone_->load()) return {};
    if (starter_.joinable()) starter_.join();  // finished: joins at once
    auto done = std::make_shared<std::atomic<bool>>(false);
    starterDone_ = done;
    starter_ = std::jthread([this, done] {
        (void)Ensure(closing_);
        done->store(true);
    });
    return {};
}

}  // namespace studio
