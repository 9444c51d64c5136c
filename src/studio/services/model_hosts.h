#pragma once
// The OpenAI-compatible model servers on other machines listed in the settings (modelHosts):
// what each serves, read from its GET /v1/models, and where the "local" assistant provider's
// turns go when the settings choose one of them. A host is an outside peer: its token goes in a
// header only, its replies are bounded and the names in them cleaned.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/error.h"
#include "studio/services/comfy_hosts.h"

namespace studio {

class Config;
struct Settings;

// Where a turn reaches the chosen model server, and the model it asks for.
struct ModelPeer {
    std::string id, name, base, token, caFile, model;
};

class ModelHosts {
  public:
    explicit ModelHosts(const Config& cfg) : cfg_(cfg) {}
    ModelHosts(const ModelHosts&) = delete;
    ModelHosts& operator=(const ModelHosts&) = delete;

    // Reads what the host serves now. "HOST_NOT_FOUND" for an id that is not a model host.
    Result<HostState> Probe(const std::string& id, const CancelSignal& cancelled = {});
    // Every model host as last read, in the settings' order; asks none of them.
    std::vector<HostState> States();
    // The host the settings' "local" provider runs on, and the model to ask of it (the one chosen,
    // else the first it lists). "HOST_NOT_FOUND", "HOST_OFF:<name>", "HOST_UNREACHABLE: …",
    // "LLM_HTTP_<status>: …", "HOST_NO_MODEL:<name>".
    Result<ModelPeer> Chosen(const Settings& s, const CancelSignal& cancelled);
    // A turn could not reach the host: shown offline until it is asked again.
    void MarkOffline(const std::string& id, const std::string& why);

    static constexpr size_t kMaxList = size_t(4) << 20;  // /v1/models reply bound
    static constexpr size_t kMaxModels = 1000;           // names kept of one list
    static constexpr auto kListTimeout = std::chrono::seconds(10);

  private:
    struct Entry {
        bool known = false, offline = false;
        std::string error;
        std::vector<std::string> models;
    };
    // Asks the host for its list, without the lock: a slow host holds only its caller.
    Result<std::vector<std::string>> list(const ModelPeer& p, const CancelSignal& cancelled) const;
    void store(const std::string& id, Result<std::vector<std::string>> models);

    const Config& cfg_;
    std::mutex mu_;  // guards hosts_
    std::map<std::string, Entry> hosts_;
};

// The text a turn's transport failure is reported with when it went to a model host.
Error HostUnreachable(std::string_view name, const Error& transport);

}  // namespace studio
