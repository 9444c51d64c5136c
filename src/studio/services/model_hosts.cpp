/*
 * Remembers what each configured model server last answered to a list request, and turns the
 * chosen one into the address, token and model a turn uses. Test starts a thread that runs list
 * and hands the result to store, which wakes the waiters on answered_; Chosen runs list on its
 * caller's thread. The remembered entries and the threads are shared under mu_, while network
 * requests and token reads happen outside it. An entry holds only for the address and CA file it
 * was read from.
 */
#include "studio/services/model_hosts.h"

#include <algorithm>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/json.h"
#include "studio/net/http_client.h"

namespace studio {
namespace {

// The pointer leads into s.modelHosts, so the caller's Settings must outlive it; nullptr when no
// host has the id.
const EngineHost* findHost(const Settings& s, std::string_view id) {
    auto it = std::ranges::find(s.modelHosts, id, &EngineHost::id);
    return it == s.modelHosts.end() ? nullptr : &*it;
}

ModelPeer peerOf(const EngineHost& h) {
    return {.id = h.id, .name = h.name, .base = h.url, .token = GetSecret(HostSecretName(h.id)), .caFile = h.caFile};
}

}  // namespace

Error HostUnreachable(std::string_view name, const Error& transport) {
    return Error::Message(codes::kHostUnreachable, fmt::format("{}: {}", name, transport.text));
}

Result<std::vector<std::string>> ModelHosts::list(const ModelPeer& p, const CancelSignal& cancelled) const {
    net::Request req{.url = p.base + "/models", .timeout = kListTimeout, .caFile = p.caFile, .maxBody = kMaxList};
    if (!p.token.empty()) req.headers = {{"Authorization", "Bearer " + p.token}};
    req.cancel = cancelled;
    auto rep = net::Send(req);
    // Cancellation passes through unwrapped, because store and Chosen look for that code to tell a
    // question given up from a host that failed.
    if (!rep)
        return std::unexpected(rep.error().Is(codes::kCancelled) ? rep.error() : HostUnreachable(p.name, rep.error()));
    if (!rep->Ok())
        return Failf("{}{}: {}", codes::kLLMHTTPStatus.text, rep->status, std::string_view(rep->body).substr(0, 500));
    // {"object": "list", "data": [{"id": …}, …]}
    auto doc = json::Parse(rep->body);
    if (!doc || !(*doc)["data"].IsArray()) return Fail(codes::kLLMBadResponse);
    std::vector<std::string> models;
    for (const auto& m : (*doc)["data"].Items()) {
        const auto& id = m["id"];
        // A name CleanName refuses is skipped without failing the whole list, and past kMaxModels
        // further names are ignored.
        if (models.size() < kMaxModels && id.IsString() && CleanName(id.Str())) models.push_back(id.Str());
    }
    return models;
}

ModelHosts::~ModelHosts() {
    // Fired before the joins, so a request still waiting ends on the signal instead of holding up
    // the destructor.
    closing_.Fire();
    std::map<std::string, std::jthread> asks;
    {
        std::lock_guard l(mu_);
        asks.swap(asks_);
    }
    // `asks` joins them on leaving, without the lock they take to finish.
}

ModelHosts::Entry& ModelHosts::entryOf(const EngineHost& h) {
    Entry& e = hosts_[h.id];
    // A new entry has an empty base, so a host's first use comes through here as well.
    if (e.base != h.url || e.caFile != h.caFile) {
        // Another address is another server: what the old one served is not shown for it.
        bool asking = e.asking;
        e = Entry{.base = h.url, .caFile = h.caFile};
        // The thread asking the old address still runs. Were the flag lost, Test would assign over
        // that thread and join it with mu_ held, while the thread needs mu_ to store its answer.
        e.asking = asking;
    }
    return e;
}

void ModelHosts::store(const EngineHost& h, Result<std::vector<std::string>> models, bool ask) {
    {
        std::lock_guard l(mu_);
        // Looked up directly, as entryOf would reset the entry to the address of this older ask.
        Entry& e = hosts_[h.id];
        // Cleared even when the answer is dropped below, or the host would stay shown as being
        // asked.
        if (ask) e.asking = false;
        // Dropped when the host's address changed while it was asked, or the studio is closing.
        if (e.base == h.url && e.caFile == h.caFile && (models || !models.error().Is(codes::kCancelled))) {
            e.known = true;
            e.offline = !models;
            e.error = models ? "" : models.error().text;
            // An offline host keeps what it served last, so the settings still show it.
            if (models) e.models = std::move(*models);
        }
    }
    answered_.notify_all();
}

void ModelHosts::MarkOffline(const std::string& id, const std::string& why) {
    Settings s = cfg_.Get();
    const EngineHost* h = findHost(s, id);
    if (!h) return;
    std::lock_guard l(mu_);
    Entry& e = entryOf(*h);
    // The models and asking are left alone: an ask under way may still replace this state with its
    // own answer.
    e.known = true;
    e.offline = true;
    e.error = why;
}

Result<HostState> ModelHosts::Test(const std::string& id, std::chrono::milliseconds wait) {
    Settings s = cfg_.Get();
    const EngineHost* h = findHost(s, id);
    if (!h) return Fail(codes::kHostNotFound);
    if (h->enabled) {
        std::unique_lock l(mu_);
        Entry& e = entryOf(*h);
        if (!e.asking) {
            e.asking = true;
            // asking was false: the previous ask of this host has stored its answer and is ending.
            asks_[id] = std::jthread([this, host = *h] { store(host, list(peerOf(host), closing_), true); });
        }
        // Waiting releases mu_, which store needs. An answer from another host wakes this too, but
        // the predicate keeps it waiting; when the time runs out the ask goes on.
        answered_.wait_for(l, wait, [&] { return !hosts_[id].asking; });
    }
    // States locks mu_ itself, so the lock above has to end with its block first.
    for (auto& st : States())
        if (st.id == id) return st;
    return Fail(codes::kHostNotFound);  // removed meanwhile
}

std::vector<HostState> ModelHosts::States() {
    Settings s = cfg_.Get();
    std::vector<bool> tokens;  // read before the lock: the keyring may be slow to answer
    for (const auto& h : s.modelHosts) tokens.push_back(SecretIsSet(HostSecretName(h.id)));
    std::lock_guard l(mu_);
    std::vector<HostState> out;
    for (size_t i = 0; i < s.modelHosts.size(); ++i) {
        const EngineHost& h = s.modelHosts[i];
        const Entry& e = entryOf(h);
        HostState st{.id = h.id, .name = h.name, .url = h.url, .kind = "model", .enabled = h.enabled};
        st.token = tokens[i];
        // The order decides: a host switched off shows "off" whatever is remembered, and a failed
        // ask sets both known and offline, so offline is tested first.
        st.state = !h.enabled ? "off" : e.offline ? "offline" : e.known ? "online" : "unknown";
        st.testing = h.enabled && e.asking;
        st.models = e.models;
        if (h.enabled) st.error = e.error;
        out.push_back(std::move(st));
    }
    return out;
}

Result<ModelPeer> ModelHosts::Chosen(const Settings& s, const CancelSignal& cancelled) {
    const EngineHost* h = findHost(s, s.agentModelHost);
    if (!h) return Fail(codes::kHostNotFound);
    if (!h->enabled) return Fail(codes::kHostOff, h->name);
    ModelPeer p = peerOf(*h);
    p.model = s.agentHostModel;
    if (p.model.empty()) {
        {
            std::lock_guard l(mu_);
            (void)entryOf(*h);  // what it answers is kept for its address
        }
        // Needed only when the settings name no model; a chosen one is used without asking the
        // host.
        auto models = list(p, cancelled);
        if (!models) {
            if (!models.error().Is(codes::kCancelled)) store(*h, models, false);
            return std::unexpected(models.error());
        }
        if (models->empty()) return Fail(codes::kHostNoModel, h->name);
        // Copied out before the list is moved into store on the next line.
        p.model = models->front();
        store(*h, std::move(models), false);
    }
    return p;
}

}  // namespace studio
