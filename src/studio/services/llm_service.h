#pragma once
// The local language-model server (mlx_lm.server of the environment under the models root): started
// on demand on 127.0.0.1 with the model folder of the settings, replaced when that folder changes,
// reported beside ComfyUI, stopped on request or at shutdown, and killed with the studio when it
// dies (Linux). A server someone else started on the port is used as it is and never stopped.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/launcher.h"
#include "studio/services/services.h"

namespace studio {

struct Settings;

inline constexpr int kLLMPort = 8189;

// The port and the waits of the service; tests move the port and shorten the waits.
struct LLMLimits {
    int port = kLLMPort;
    std::chrono::milliseconds readyDeadline = std::chrono::seconds(180);
    std::chrono::milliseconds readyPoll = std::chrono::seconds(1);
    // After a model change: how long the old server may take to exit and free the port before it
    // is killed, so that the next turn is not answered by the old model.
    std::chrono::milliseconds releaseWait = std::chrono::seconds(10);
};

class LLMService : public LocalService {
  public:
    explicit LLMService(const Config& cfg, LLMLimits limits = {});
    ~LLMService() override;  // stops the server it started and joins its tasks
    LLMService(const LLMService&) = delete;
    LLMService& operator=(const LLMService&) = delete;

    std::string_view ID() const override { return "assistant"; }
    ServiceState State() override;
    // "start": Ensure on a task of its own, not awaited; "stop": Stop.
    Result<> Act(std::string_view action) override;
    // Only ever the studio's own server, whatever the scope.
    void Stop(StopScope scope) override;
    Result<std::string> Address(const CancelSignal& cancelled) override { return Ensure(cancelled); }

    std::string Url() const;      // http://127.0.0.1:<port>
    std::string BaseUrl() const;  // the same followed by "/v1"
    std::filesystem::path LogPath() const;
    // The folder mlx_lm.server is started with: <models>/llm/<AgentLocalModel>.
    static std::filesystem::path ModelDir(const Settings& s);

    bool Ready() const;  // GET /v1/models answers 200 within 2 s
    // A server for the current model folder answers: the base address. Starts one when nobody
    // listens, replaces the studio's own when the model changed. "LLM_TIMEOUT", "CANCELLED", or
    // the start error.
    Result<std::string> Ensure(const CancelSignal& cancelled);
    // SIGTERM to the group of the studio's own server, which is then forgotten; no wait.
    void Stop();

  private:
    struct Watcher {
        std::jthread thread;
        std::shared_ptr<Process> proc;
        CancelSignal exited;
    };
    // Under mu_: starts the server for the model folder.
    Result<> Launch(const std::filesystem::path& model);
    // Waits for a replaced server to exit and for the port to be free; kills it after the wait.
    void AwaitRelease(const std::shared_ptr<Process>& proc, const CancelSignal& exited, const CancelSignal& cancelled);
    void ReapWatchers();  // under mu_

    // First, so that it ends last: the server it forks dies with its thread (and with the studio).
    Launcher launcher_;
    const Config& cfg_;
    const LLMLimits limits_;
    std::mutex mu_;  // guards cmd_, model_, exit_, watchers_ and starter_
    std::shared_ptr<Process> cmd_;
    std::filesystem::path model_;
    CancelSignal exit_;  // fired once the process in cmd_ has exited
    std::vector<Watcher> watchers_;
    std::jthread starter_;  // the "start" action's Ensure
    std::shared_ptr<std::atomic<bool>> starterDone_;
    CancelSignal closing_;  // ends the starter's wait when the service goes away
};

}  // namespace studio
