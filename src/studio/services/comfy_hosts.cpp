#include "studio/services/comfy_hosts.h"

#include <algorithm>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/net/http_client.h"
#include "studio/services/comfy_service.h"

namespace studio {
namespace {

using namespace std::chrono_literals;

std::vector<net::Header> authOf(const HostPeer& p) {
    if (p.token.empty()) return {};
    return {{"Authorization", "Bearer " + p.token}};
}

}  // namespace

bool CleanName(std::string_view s) {
    if (s.empty() || s.size() > 512) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

GraphNeeds NeedsOf(const json::Value& graph) {
    GraphNeeds n;
    for (const auto& [id, node] : graph.Members()) {
        const std::string& cls = node["class_type"].Str();
        n.classes.insert(cls);
        // Loader inputs end in "_name" (ckpt_name, unet_name, lora_name…): their values are files
        // the host must have. Other listed inputs (an uploaded image) are the job's own.
        for (const auto& [input, v] : node["inputs"].Members())
            if (input.ends_with("_name") && v.IsString()) n.choices.push_back({cls, input, v.Str()});
    }
    return n;
}

ComfyHosts::ComfyHosts(const Config& cfg, ComfyService& local) : cfg_(cfg), local_(local) {}

ComfyHosts::~ComfyHosts() {
    closing_.Fire();
    std::map<std::string, std::jthread> probes;
    {
        std::lock_guard l(mu_);
        probes.swap(probes_);
    }
    probes.clear();  // joins them, outside the lock they take to store what they read
}

ComfyHosts::Lease::~Lease() {
    if (owner_) owner_->release(peer_.id);
}

std::vector<ComfyHosts::Target> ComfyHosts::targets() const {
    Settings s = cfg_.Get();
    std::vector<Target> out;
    out.push_back({.id = kLocalHost, .name = "ComfyUI", .base = local_.Url(), .local = true, .enabled = s.comfyLocal});
    for (const auto& h : s.comfyHosts)
        out.push_back({.id = h.id, .name = h.name, .base = h.url, .caFile = h.caFile, .enabled = h.enabled});
    return out;
}

HostPeer ComfyHosts::peerOf(const Target& t) const {
    HostPeer p{.id = t.id, .name = t.name, .base = t.base, .caFile = t.caFile};
    if (t.local) p.serverExit = local_.ServerExit();
    else p.token = GetSecret(HostSecretName(t.id));
    return p;
}

ComfyHosts::Entry ComfyHosts::read(const Target& t) const {
    Entry e{.base = t.base, .caFile = t.caFile};
    e.probed = std::chrono::steady_clock::now();
    HostPeer p = peerOf(t);
    auto fail = [&](std::string why) {
        e.offline = true;
        e.error = std::move(why);
        return e;
    };
    auto info = net::Send({.url = p.base + "/object_info",
                           .headers = authOf(p),
                           .timeout = 30s,
                           .caFile = p.caFile,
                           .maxBody = kMaxCatalog,
                           .cancel = closing_});
    if (!info) return fail(info.error().text);
    if (info->status != 200) return fail(std::string(codes::kHTTPStatus.text) + std::to_string(info->status));
    auto doc = json::Parse(info->body);
    if (!doc || !doc->IsObject()) return fail(std::string(codes::kComfyUIUnreachable.text) + ": object_info");
    for (const auto& [cls, node] : doc->Members()) {
        if (!CleanName(cls)) continue;
        auto& inputs = e.catalog[cls];
        for (const char* group : {"required", "optional"})
            for (const auto& [input, spec] : node["input"][group].Members()) {
                // [[option, …], {…}] lists the choices; [TYPE, {…}] takes any value of the type.
                const json::Value& first = spec[0];
                if (!first.IsArray() || !CleanName(input)) continue;
                auto& options = inputs[input];
                for (const auto& o : first.Items())
                    if (o.IsString() && CleanName(o.Str())) options.insert(o.Str());
            }
    }
    auto queue = net::Send({.url = p.base + "/queue",
                            .headers = authOf(p),
                            .timeout = 10s,
                            .caFile = p.caFile,
                            .maxBody = size_t(8) << 20,
                            .cancel = closing_});
    if (queue && queue->status == 200)
        if (auto q = json::Parse(queue->body))
            e.queue = static_cast<int>((*q)["queue_running"].Items().size() + (*q)["queue_pending"].Items().size());
    e.known = true;
    return e;
}

ComfyHosts::Entry& ComfyHosts::entryOf(const Target& t) {
    Entry& e = hosts_[t.id];
    if (e.base != t.base || e.caFile != t.caFile) {
        // Another address (or authority) is another server: what the old one served says nothing.
        e = Entry{.base = t.base, .caFile = t.caFile, .leased = e.leased, .probing = e.probing};
    }
    return e;
}

void ComfyHosts::store(const Target& t, Entry e) {
    std::lock_guard l(mu_);
    Entry& now = entryOf(t);
    if (now.base != e.base || now.caFile != e.caFile) return;  // read from an address given up since
    e.leased = now.leased;
    e.probing = now.probing;
    now = std::move(e);
}

void ComfyHosts::startProbe(const Target& t) {
    Entry& e = entryOf(t);
    if (e.probing || closing_.Fired()) return;
    e.probing = true;
    // The last probe of this host has ended (it cleared the flag): its thread is joined at once.
    probes_[t.id] = std::jthread([this, t] {
        // The studio's own server is read once it runs; until then it is started for the next job.
        Entry got = !t.local || local_.Ready() ? read(t) : Entry{.base = t.base, .caFile = t.caFile};
        store(t, std::move(got));
        {
            std::lock_guard l(mu_);
            hosts_[t.id].probing = false;
        }
        freed_.notify_all();
    });
}

void ComfyHosts::release(const std::string& id) {
    {
        std::lock_guard l(mu_);
        hosts_[id].leased = false;
    }
    freed_.notify_all();
}

void ComfyHosts::MarkOffline(const std::string& id, const std::string& why) {
    std::lock_guard l(mu_);
    auto& e = hosts_[id];
    e.offline = true;
    e.error = why;
    e.probed = std::chrono::steady_clock::now();
}

namespace {
bool able(const std::map<std::string, std::map<std::string, std::set<std::string>>>& catalog, const GraphNeeds& n) {
    for (const auto& c : n.classes)
        if (!catalog.contains(c)) return false;
    for (const auto& ch : n.choices) {
        const auto& inputs = catalog.at(ch.classType);
        auto it = inputs.find(ch.input);
        if (it != inputs.end() && !it->second.contains(ch.value)) return false;
    }
    return true;
}
}  // namespace

Result<ComfyHosts::Lease> ComfyHosts::Acquire(const GraphNeeds& needs, const std::set<std::string>& skip,
                                              const CancelSignal& cancelled, const std::function<bool()>& takeLocal) {
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (cancelled.Fired()) return Fail(codes::kCancelled);
        auto all = targets();
        {
            // What is stale is asked again on its probe thread; the job goes on with what is known.
            std::lock_guard l(mu_);
            for (const auto& t : all) {
                if (!t.enabled || skip.contains(t.id)) continue;
                const Entry& e = entryOf(t);
                auto age = std::chrono::steady_clock::now() - e.probed;
                bool stale = !e.leased && (!e.known || age > kProbeEvery || (e.offline && age > kOfflineRetry));
                // The studio's server not read yet is started for the job and read then.
                if (stale && !(t.local && !e.known && !e.offline)) startProbe(t);
            }
        }
        bool localRefused = false;  // the studio's own server cannot take the job this round
        for (;;) {
            std::unique_lock l(mu_);
            const Target* best = nullptr;
            bool anyAble = false, asking = false;
            for (const auto& t : all) {
                if (!t.enabled || skip.contains(t.id)) continue;
                const Entry& e = entryOf(t);
                // The studio's server not started yet: it is started for the job and checked then.
                // One that failed to start is left alone until it is retried.
                bool unknownLocal = t.local && !e.known && !e.offline;
                // A host not read yet may still be able: wait for its answer.
                if (!t.local && !e.known && e.probing) anyAble = asking = true;
                if (!unknownLocal && (e.offline || !able(e.catalog, needs))) continue;
                anyAble = true;
                if (e.leased || (t.local && localRefused)) continue;
                if (!best || e.queue < entryOf(*best).queue) best = &t;
            }
            if (!anyAble) return Fail(codes::kComfyNoHost);
            // A host with prompts of its own queued may lose to one not heard from yet; an idle
            // one cannot, and a slow answer is awaited only so long.
            bool better =
                best && entryOf(*best).queue > 0 && asking && std::chrono::steady_clock::now() - since < kTestWait;
            if (!best || better) {
                freed_.wait_for(l, 250ms);
                break;
            }
            entryOf(*best).leased = true;
            Target chosen = *best;
            l.unlock();
            Lease lease(this, peerOf(chosen));
            if (chosen.local && takeLocal && !takeLocal()) {
                localRefused = true;
                continue;  // the lease goes back as it leaves this scope
            }
            return lease;
        }
    }
}

bool ComfyHosts::Able(const std::string& id, const GraphNeeds& needs) const {
    std::lock_guard l(mu_);
    auto it = hosts_.find(id);
    return it != hosts_.end() && it->second.known && !it->second.offline && able(it->second.catalog, needs);
}

Result<HostState> ComfyHosts::Probe(const std::string& id) {
    for (const auto& t : targets())
        if (t.id == id) {
            if (!t.local || local_.Ready()) store(t, read(t));
            for (auto& s : States())
                if (s.id == id) return s;
        }
    return Fail(codes::kHostNotFound);
}

Result<HostState> ComfyHosts::Test(const std::string& id, std::chrono::milliseconds wait) {
    auto all = targets();
    auto t = std::ranges::find(all, id, &Target::id);
    if (t == all.end()) return Fail(codes::kHostNotFound);
    {
        std::unique_lock l(mu_);
        startProbe(*t);
        freed_.wait_for(l, wait, [&] { return !entryOf(*t).probing; });
    }
    for (auto& s : States())
        if (s.id == id) return s;
    return Fail(codes::kHostNotFound);  // removed from the settings meanwhile
}

std::vector<HostState> ComfyHosts::States() {
    auto all = targets();
    std::vector<bool> tokens;  // read before the lock: the keyring may be slow to answer
    for (const auto& t : all) tokens.push_back(!t.local && SecretIsSet(HostSecretName(t.id)));
    std::lock_guard l(mu_);
    std::vector<HostState> out;
    for (size_t i = 0; i < all.size(); ++i) {
        const Target& t = all[i];
        const Entry& e = entryOf(t);
        HostState s{.id = t.id,
                    .name = t.name,
                    .url = t.base,
                    .queue = e.queue,
                    .local = t.local,
                    .enabled = t.enabled,
                    .testing = e.probing,
                    .error = e.error};
        s.token = tokens[i];
        if (!t.enabled) s.state = "off";
        else if (e.offline) s.state = "offline";
        else if (!e.known) s.state = "unknown";
        else s.state = e.leased || e.queue > 0 ? "busy" : "online";
        std::set<std::string> models;
        for (const auto& [cls, inputs] : e.catalog)
            for (const auto& [input, options] : inputs)
                if (input.ends_with("_name") && input != "sampler_name" && input != "scheduler_name")
                    models.insert(options.begin(), options.end());
        s.models.assign(models.begin(), models.end());
        out.push_back(std::move(s));
    }
    return out;
}

bool ComfyHosts::LocalOn() const { return cfg_.Get().comfyLocal; }

bool ComfyHosts::AnyRemote() const {
    for (const auto& h : cfg_.Get().comfyHosts)
        if (h.enabled) return true;
    return false;
}

}  // namespace studio
