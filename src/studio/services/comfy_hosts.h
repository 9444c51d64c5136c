#pragma once
// The ComfyUI servers jobs run on: the one the studio starts ("local") and those on other
// machines listed in the settings. Each runs one job at a time (its lane); a job takes the least
// busy free host that has every node class and model file its graph names, read from the host's
// object_info. A host that fails a job is marked offline until it answers a probe again. Hosts are
// asked on threads of their own (one probe per host at a time), so a slow host holds neither a
// job's worker nor a request thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

class ComfyService;
class Config;

// The id of the studio's own server among the hosts.
inline constexpr const char* kLocalHost = "local";

// What a graph asks of a host: its node classes, and the file each loader input names.
struct GraphNeeds {
    struct Choice {
        std::string classType, input, value;
    };
    std::set<std::string> classes;
    std::vector<Choice> choices;
};

// Where a leased host is reached. The token goes in a header only, never in a log or a reply.
struct HostPeer {
    std::string id, name, base, token, caFile;
    CancelSignal serverExit;  // the studio's own server only; open otherwise
};

// One host as the services card shows it: a ComfyUI server, or a model server (model_hosts.h).
struct HostState {
    std::string id, name, url;
    std::string kind = "comfyui";  // "comfyui" or "model"
    std::string state;             // "online", "busy", "offline", "unknown" (not asked yet), "off"
    int queue = 0;                 // prompts waiting or running on the server, as it last said
    bool local = false, enabled = true, token = false;
    bool testing = false;             // being asked now: the state is what it said before
    std::vector<std::string> models;  // file names its loaders offer; a model server's model ids
    std::string error;                // why it is offline
};

class ComfyHosts {
  public:
    ComfyHosts(const Config& cfg, ComfyService& local);
    ~ComfyHosts();  // ends the probes in flight and joins them
    ComfyHosts(const ComfyHosts&) = delete;
    ComfyHosts& operator=(const ComfyHosts&) = delete;

    class Lease {
      public:
        Lease(ComfyHosts* owner, HostPeer peer) : owner_(owner), peer_(std::move(peer)) {}
        Lease(Lease&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), peer_(std::move(o.peer_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        const HostPeer& Peer() const { return peer_; }

      private:
        ComfyHosts* owner_;
        HostPeer peer_;
    };

    // A free host able to run the graph and not in `skip`, least busy first; waits while every
    // able host is taken or still being asked. "COMFY_NO_HOST" when no enabled host can run it,
    // "CANCELLED".
    // `takeLocal`, when given, is asked (without the lock) before the studio's own server is
    // leased: false (the graphics processor busy, memory short) leaves it to the other hosts
    // for this round, as if it were taken.
    Result<Lease> Acquire(const GraphNeeds& needs, const std::set<std::string>& skip, const CancelSignal& cancelled,
                          const std::function<bool()>& takeLocal = {});
    // Whether the host's catalog, as last read, has what the graph needs.
    bool Able(const std::string& id, const GraphNeeds& needs) const;
    // The host failed a job: offline until a probe reaches it again.
    void MarkOffline(const std::string& id, const std::string& why);
    // Reads what the host serves now, on the caller's thread. "HOST_NOT_FOUND" for an unknown id.
    Result<HostState> Probe(const std::string& id);
    // Asks the host again on its probe thread and waits at most `wait` for its answer: the state
    // then, or as it was with `testing` set while the host has not answered. "HOST_NOT_FOUND".
    Result<HostState> Test(const std::string& id, std::chrono::milliseconds wait);
    std::vector<HostState> States();
    // Whether a host other than the studio's own takes jobs.
    bool AnyRemote() const;
    // Whether the studio's own server takes jobs.
    bool LocalOn() const;

    static constexpr size_t kMaxCatalog = size_t(64) << 20;  // object_info reply bound
    static constexpr auto kProbeEvery = std::chrono::minutes(5);
    static constexpr auto kOfflineRetry = std::chrono::seconds(30);
    static constexpr auto kTestWait = std::chrono::seconds(2);  // the Test button's request

  private:
    struct Entry {
        std::string base, caFile;  // where it was read from: another address starts afresh
        bool known = false;        // catalog read at least once
        bool offline = false, leased = false, probing = false;
        int queue = 0;
        std::string error;
        std::chrono::steady_clock::time_point probed;
        // node class → input → the options it lists (inputs that list none are absent)
        std::map<std::string, std::map<std::string, std::set<std::string>>> catalog;
    };
    struct Target {
        std::string id, name, base, caFile;
        bool local = false, enabled = true;
    };
    std::vector<Target> targets() const;
    HostPeer peerOf(const Target& t) const;
    // Reads object_info and the queue into a fresh entry (no lock held: a slow host holds only its caller).
    Entry read(const Target& t) const;
    Entry& entryOf(const Target& t);       // with mu_ held; reset when the address changed
    void store(const Target& t, Entry e);  // keeps the lease and probe flags; dropped when the address changed
    void startProbe(const Target& t);      // with mu_ held; nothing when one is in flight
    void release(const std::string& id);

    const Config& cfg_;
    ComfyService& local_;
    CancelSignal closing_;           // fired by the destructor: probes in flight give up
    mutable std::mutex mu_;          // guards hosts_ and probes_
    std::condition_variable freed_;  // a lease went back or a probe ended
    std::map<std::string, Entry> hosts_;
    std::map<std::string, std::jthread> probes_;  // the last probe thread of each host
};

// Whether a name from a host's reply may be shown and compared: no control characters, bounded.
bool CleanName(std::string_view s);

// The needs of a graph given as its JSON text form ({id: {"class_type", "inputs"}}).
GraphNeeds NeedsOf(const json::Value& graph);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::HostState> = std::tuple{
    json::field("id", &HostState::id),         json::field("name", &HostState::name),
    json::field("url", &HostState::url),       json::field("kind", &HostState::kind),
    json::field("state", &HostState::state),   json::field("queue", &HostState::queue),
    json::field("local", &HostState::local),   json::field("enabled", &HostState::enabled),
    json::field("token", &HostState::token),   json::field("testing", &HostState::testing, json::omitEmpty),
    json::field("models", &HostState::models), json::field("error", &HostState::error, json::omitEmpty),
};
