#pragma once
// The ComfyUI server under the models root: started on demand on 127.0.0.1 and the configured
// port, watched, reported, and stopped on request or at shutdown; killed with the studio when it
// dies (Linux). A server started outside the studio on the same port is used as it is.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/launcher.h"
#include "studio/services/services.h"

namespace studio {

// Waits of the service; tests shorten them.
struct ComfyLimits {
    std::chrono::milliseconds readyDeadline = std::chrono::seconds(180);  // Ensure
    std::chrono::milliseconds readyPoll = std::chrono::seconds(1);
    std::chrono::milliseconds stopGrace = std::chrono::seconds(10);  // SIGTERM, then SIGKILL
};

class ComfyService : public LocalService {
  public:
    explicit ComfyService(const Config& cfg, ComfyLimits limits = {});
    ~ComfyService() override;  // stops a server it started and joins its watchers
    ComfyService(const ComfyService&) = delete;
    ComfyService& operator=(const ComfyService&) = delete;

    std::string_view ID() const override { return "comfyui"; }
    ServiceState State() override;
    Result<> Act(std::string_view action) override;  // "start", "stop"
    void Stop(StopScope scope) override;
    Result<std::string> Address(const CancelSignal& cancelled) override;  // Ensure, then Url

    std::string Url() const;
    std::filesystem::path LogPath() const;
    bool Ready() const;  // GET /system_stats answers 200 within 2 s
    // Starts the server unless the studio's own or someone else's is on the port.
    // "COMFYUI_NOT_INSTALLED" without <models>/comfyui/.venv/bin/python.
    Result<> Start();
    // Ready before the deadline ("COMFYUI_TIMEOUT"), starting the server when needed;
    // "COMFYUI_EXITED" when it dies and nobody listens, "CANCELLED" when the signal fires.
    Result<> Ensure(const CancelSignal& cancelled);
    // The studio's server: SIGTERM to its group, SIGKILL after the grace time. Otherwise SIGTERM
    // to the port's listener when its command line shows main.py.
    void Stop();
    // Asks the server to unload its models and free graphics memory; outcome ignored.
    void FreeMemory();
    // Fired when the server the studio started exits; never fired when the server on the port is
    // someone else's (or none), since nothing here would see it go.
    CancelSignal ServerExit();

  private:
    int Port() const;
    // The studio's server, stopped and awaited; false when there is none.
    bool StopOurs();
    void ReapWatchers();  // under mu_

    // First, so that it ends last: the server it forks dies with its thread (and with the studio).
    Launcher launcher_;
    const Config& cfg_;
    const ComfyLimits limits_;
    std::mutex mu_;  // guards cmd_, exit_ and watchers_
    std::shared_ptr<Process> cmd_;
    CancelSignal exit_;  // fired once the process in cmd_ has exited
    struct Watcher {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Watcher> watchers_;
};

}  // namespace studio
