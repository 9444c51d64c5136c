#pragma once
// The local engine servers the studio starts, watches and stops: ComfyUI, and beside it any other
// local service registered with Add. A service is one LocalService in its own source pair (the
// language-model server: its own lock, process and watcher); New registers it after ComfyUI, the
// code that needs it keeps the shared pointer, and the endpoint, States and FreeAll reach it
// through this interface.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

class CancelSignal;
class ComfyHosts;
class ComfyService;
class Config;
class ModelHosts;

// The state of one local service as the interface shows it.
struct ServiceState {
    std::string id;
    bool running = false;   // answers its readiness request
    bool starting = false;  // started by the studio, not ready yet
    bool ours = false;      // started by the studio
    int pid = 0;            // 0 when unknown
    std::string url;        // http://127.0.0.1:<port>, no trailing slash
    std::string logPath;
};

// Which servers a stop reaches.
enum class StopScope {
    Own,  // only what the studio started (its own shutdown)
    Any,  // also a server started outside the studio, when it can be recognised
};

// A local server the studio can report on, start and stop. ComfyUI is one; the language-model
// server is another, registered after it.
class LocalService {
  public:
    virtual ~LocalService() = default;
    virtual std::string_view ID() const = 0;
    virtual ServiceState State() = 0;
    // One action of POST /api/services/{id}/{action}; "ACTION_UNKNOWN" for any it does not have.
    virtual Result<> Act(std::string_view action) = 0;
    virtual void Stop(StopScope scope) = 0;
    // Ready, started when needed: the address its clients call; the service's errors otherwise.
    virtual Result<std::string> Address(const CancelSignal& cancelled) = 0;
};

class Services {
  public:
    explicit Services(const Config& cfg);
    ~Services();  // stops the servers the studio started
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // ComfyUI (see comfy_service.h).
    ComfyService& Comfy() { return *comfy_; }
    // Every ComfyUI server jobs may run on, the studio's own first (see comfy_hosts.h).
    ComfyHosts& Hosts() { return *hosts_; }
    // The OpenAI-compatible model servers on other machines (see model_hosts.h).
    ModelHosts& ModelServers() { return *models_; }
    std::string ComfyURL() const;
    // Ready within 180 s, starting the server when needed; "CANCELLED" when the signal fires.
    Result<> EnsureComfy(const CancelSignal& cancelled);
    void FreeComfyMemory();

    // Registers another service; it is reported and stopped after those before it.
    void Add(std::shared_ptr<LocalService> service);
    std::shared_ptr<LocalService> Find(std::string_view id) const;

    // Every service in order: ComfyUI first.
    std::vector<ServiceState> States();
    // The endpoint's actions: "all"/"free", or an action of the service with that ID.
    Result<> Act(std::string_view id, std::string_view action);
    // Stops every service, ComfyUI first, outside servers included where recognised.
    void FreeAll();
    // The studio's shutdown: stops only the servers the studio started.
    void FreeOwn();

  private:
    std::vector<std::shared_ptr<LocalService>> All() const;
    std::shared_ptr<ComfyService> comfy_;
    std::unique_ptr<ComfyHosts> hosts_;
    std::unique_ptr<ModelHosts> models_;
    mutable std::mutex mu_;  // guards others_
    std::vector<std::shared_ptr<LocalService>> others_;
};

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ServiceState> = std::tuple{
    json::field("id", &ServiceState::id),
    json::field("running", &ServiceState::running),
    json::field("starting", &ServiceState::starting),
    json::field("ours", &ServiceState::ours),
    json::field("pid", &ServiceState::pid),
    json::field("url", &ServiceState::url),
    json::field("logPath", &ServiceState::logPath),
};
