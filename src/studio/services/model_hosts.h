#pragma once
// The OpenAI-compatible model servers on other machines listed in the settings (modelHosts):
// what each serves, read from its GET /v1/models, and where the "local" assistant provider's
// turns go when the settings choose one of them. A host is an outside peer: its token goes in a
// header only, its replies are bounded and the names in them cleaned.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studio/config/engine_host.h"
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
    ~ModelHosts();  // abandons the questions under way and joins their threads
    ModelHosts(const ModelHosts&) = delete;
    ModelHosts& operator=(const ModelHosts&) = delete;

    // Asks the host what it serves on a thread of this object and waits at most `wait` for the
    // answer (a slow host holds no caller): the state then, or as it was with `testing` set.
    // Asking a host already being asked starts nothing. "HOST_NOT_FOUND" for an id that is not a
    // model host.
    Result<HostState> Test(const std::string& id, std::chrono::milliseconds wait);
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
        std::string base, caFile;  // where it was read from: another address starts afresh
        bool known = false, offline = false, asking = false;
        std::string error;
        std::vector<std::string> models;
    };
    // Asks the host for its list, without the lock: a slow host holds only its caller.
    Result<std::vector<std::string>> list(const ModelPeer& p, const CancelSignal& cancelled) const;
    Entry& entryOf(const EngineHost& h);  // with mu_ held; reset when the address changed
    // Keeps what the host at that address said (`ask`: the answer of the ask under way, which ends).
    void store(const EngineHost& h, Result<std::vector<std::string>> models, bool ask);

    const Config& cfg_;
    CancelSignal closing_;              // fired by the destructor: the asks under way give up at once
    std::mutex mu_;                     // guards hosts_ and asks_
    std::condition_variable answered_;  // an ask ended
    std::map<std::string, Entry> hosts_;
    std::map<std::string, std::jthread> asks_;  // the last ask of each host
};

// The text a turn's transport failure is reported with when it went to a model host.
Error HostUnreachable(std::string_view name, const Error& transport);

}  // namespace studio
