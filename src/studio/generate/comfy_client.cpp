#include "studio/generate/comfy_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/strings.h"
#include "studio/jobs/job_ctx.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/probe.h"
#include "studio/net/http_client.h"
#include "studio/services/comfy_service.h"
#include "studio/services/services.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
constexpr auto kCallTimeout = 60s;
constexpr auto kDownloadTimeout = 600s;
constexpr auto kPollEvery = 2s;
constexpr size_t kMaxReply = size_t(16) << 20;  // a reply held in memory (history, errors)
constexpr const char* kClientID = "com.quenmark.studio";

struct UploadReply {
    std::string name;
};
struct PromptReply {
    std::string prompt_id;
};
struct HistoryStatus {
    std::string status_str;
    bool completed = false;
    json::Value messages;
};
struct HistoryEntry {
    std::map<std::string, json::Value> outputs;
    HistoryStatus status;
};

}  // namespace
}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::UploadReply> = std::tuple{
    json::field("name", &studio::UploadReply::name),
};
template <>
inline constexpr auto studio::json::fields<studio::PromptReply> = std::tuple{
    json::field("prompt_id", &studio::PromptReply::prompt_id),
};
template <>
inline constexpr auto studio::json::fields<studio::HistoryStatus> = std::tuple{
    json::field("status_str", &studio::HistoryStatus::status_str),
    json::field("completed", &studio::HistoryStatus::completed),
    json::field("messages", &studio::HistoryStatus::messages),
};
template <>
inline constexpr auto studio::json::fields<studio::HistoryEntry> = std::tuple{
    json::field("outputs", &studio::HistoryEntry::outputs),
    json::field("status", &studio::HistoryEntry::status),
};

namespace studio {
namespace {

// The extension of the last path element from its last dot, case kept ("" without a dot).
std::string extensionOf(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string encodePrompt(const Workflow& graph) {
    json::Writer w;
    w.BeginObject();
    w.Key("prompt");
    json::EncodeValue(w, graph);
    w.Key("client_id");
    w.String(kClientID);
    w.EndObject();
    return w.Take();
}

// The files of a finished entry: per node, "images", "audio", "video" then "gifs".
std::vector<comfyFile> filesOf(const HistoryEntry& entry) {
    std::vector<comfyFile> files;
    for (const auto& [node, out] : entry.outputs) {
        for (const char* key : {"images", "audio", "video", "gifs"}) {
            const json::Value* list = out.Find(key);
            if (!list) continue;
            std::vector<comfyFile> got;
            if (json::DecodeInto(*list, got)) files.insert(files.end(), got.begin(), got.end());
        }
    }
    return files;
}

}  // namespace

Result<std::string> ComfyClient::Upload(const std::filesystem::path& path) const {
    if (!OpenFd(path.c_str(), O_RDONLY)) return Fail(SysError("open", path.string(), errno));
    std::string stored = "studio-" + CacheKey(path, "up") + extensionOf(path);
    net::Request req = request("POST", "/upload/image");
    req.form = {{.name = "image", .file = path, .filename = stored}, {.name = "overwrite", .value = "true"}};
    req.timeout = kCallTimeout;
    auto rep = TRY(net::Send(req));
    // The status says nothing more than the body: the stored name is what counts.
    UploadReply reply;
    if (!json::DecodeInto(rep.body, reply) || reply.name.empty()) return Fail(codes::kComfyUploadFailed);
    return reply.name;
}

Result<std::vector<comfyFile>> ComfyClient::Run(JobCtx& ctx, const Workflow& graph) const {
    net::Request submit = request("POST", "/prompt");
    submit.headers.push_back({"Content-Type", "application/json"});
    submit.body = encodePrompt(graph);
    submit.timeout = kCallTimeout;
    auto rep = TRY(net::Send(submit));
    if (rep.status != 200) {
        ctx.Logf("ComfyUI a refusé le workflow : {}", rep.body);
        return Fail(codes::kComfyWorkflowRejected);
    }
    PromptReply submitted;
    (void)json::DecodeInto(rep.body, submitted);
    ctx.Logf("ComfyUI prompt {}", submitted.prompt_id);
    auto start = std::chrono::steady_clock::now();
    CancelSignal cancelled = ctx.Cancelled();
    net::Request poll = request("GET", "/history/" + PathEscape(submitted.prompt_id));
    poll.timeout = kCallTimeout;
    poll.cancel = cancelled;

    int unreachable = 0;  // history polls in a row that got no reply at all
    CancelSignal exited = peer_.serverExit;
    for (;;) {
        int woke = CancelSignal::WaitAny({cancelled, exited}, kPollEvery);
        if (woke == 0) {
            net::Request stop = request("POST", "/interrupt");
            stop.headers.push_back({"Content-Type", "application/json"});
            stop.body = "{}";
            stop.timeout = kCallTimeout;
            (void)net::Send(stop);
            return Fail(codes::kCancelled);
        }
        // The studio's server exited. The poll below tells whether anyone still serves the port
        // (a server started beside ours); only then does the wait go on, without that watch.
        bool serverGone = woke == 1;
        if (serverGone) exited = CancelSignal();
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        ctx.Progress(-1, fmt::format("ComfyUI · {}s", elapsed.count()));

        // Transport and decoding faults of a poll never end the wait: the next poll tries again.
        auto hist = net::Send(poll);
        if (!hist) {
            if (serverGone) {
                ctx.Logf("ComfyUI s'est arrêté pendant le workflow");
                return Fail(codes::kComfyUIExited);
            }
            if (++unreachable >= kUnreachablePolls) {
                ctx.Logf("ComfyUI injoignable : {}", hist.error().text);
                return Fail(codes::kComfyUIUnreachable);
            }
            continue;
        }
        if (serverGone) ctx.Logf("ComfyUI : le serveur du studio s'est arrêté, un autre répond sur le port");
        unreachable = 0;
        auto doc = json::Parse(hist->body);
        if (!doc) continue;
        const json::Value* raw = doc->Find(submitted.prompt_id);
        if (!raw) continue;
        HistoryEntry entry;
        if (!json::DecodeInto(*raw, entry)) continue;  // a shape we do not know: not finished
        if (entry.status.status_str == "error") {
            ctx.Logf("ComfyUI erreur : {}", entry.status.messages.Dump());
            return Fail(codes::kComfyExecutionError);
        }
        if (entry.status.completed) return filesOf(entry);
    }
}

Result<> ComfyClient::Download(std::string_view filename, std::string_view subfolder, std::string_view type,
                               const std::filesystem::path& dest) const {
    net::Request req = request("GET", fmt::format("/view?filename={}&subfolder={}&type={}", QueryEscape(filename),
                                                  QueryEscape(subfolder), QueryEscape(type)));
    req.timeout = kDownloadTimeout;
    // Through a temporary file, so that a failed or cut download never replaces what is at dest.
    return WriteBeside(dest, [&](const std::filesystem::path& tmp) -> Result<> {
        net::Request to = req;
        to.toFile = tmp;
        auto rep = TRY(net::Send(to));
        if (rep.status != 200) return Fail(codes::kComfyDownloadFailed);  // another 2xx is not the file asked for
        return {};
    });
}

net::Request ComfyClient::request(std::string method, std::string path) const {
    net::Request r{.method = std::move(method), .url = peer_.base + path, .caFile = peer_.caFile};
    if (!peer_.token.empty()) r.headers.push_back({"Authorization", "Bearer " + peer_.token});
    r.maxBody = kMaxReply;
    return r;
}

ComfyClient ClientOf(ComfyService& service) { return ComfyClient(service.Url(), service.ServerExit()); }

namespace {

// Faults of the job itself: another host would fail it the same way.
bool jobFault(const Error& e) {
    for (const auto* c : {&codes::kCancelled, &codes::kComfyWorkflowRejected, &codes::kComfyExecutionError,
                          &codes::kComfyUploadFailed, &codes::kComfyDownloadFailed, &codes::kNoOutput})
        if (e.Is(*c)) return true;
    return false;
}

}  // namespace

Result<> RunOnHosts(Services& services, JobCtx& ctx, const LocalEngine& local,
                    const std::vector<std::filesystem::path>& inputs,
                    const std::function<Workflow(const std::vector<std::string>& names)>& build,
                    const std::filesystem::path& dest) {
    ComfyHosts& hosts = services.Hosts();
    // The needs do not depend on the uploaded names: read them from a graph built with the files' own.
    std::vector<std::string> placeholders;
    for (const auto& p : inputs) placeholders.push_back(p.filename().string());
    GraphNeeds needs = NeedsOf(json::ToValue(build(placeholders)));
    std::set<std::string> tried;
    std::optional<Error> localFault;  // why the studio's own server cannot take it, said when no other can
    // Not installed, or needing more memory than this machine has in all: never the job's place.
    if (Result<> fit = local.installed ? ctx.MemoryFits(local.memory) : local.installed; !fit) {
        tried.insert(kLocalHost);
        if (hosts.LocalOn()) localFault = fit.error();
    }
    // The graphics processor goes back as soon as the job leaves the studio's server.
    struct GpuBack {
        JobCtx& ctx;
        ~GpuBack() { ctx.ReleaseGpu(); }
    } gpuBack{ctx};
    auto takeLocal = [&] { return ctx.TryHoldGpu(local.memory); };
    bool lost = false;  // a host failed the job: none left means unreachable
    for (;;) {
        auto lease = hosts.Acquire(needs, tried, ctx.Cancelled(), takeLocal);
        if (!lease) {
            if (!lease.error().Is(codes::kComfyNoHost)) return std::unexpected(lease.error());
            if (lost) return Fail(codes::kComfyUIUnreachable);
            if (localFault) return std::unexpected(*localFault);
            return std::unexpected(lease.error());
        }
        const HostPeer& peer = lease->Peer();
        tried.insert(peer.id);
        if (peer.id == kLocalHost) {
            if (auto up = services.EnsureComfy(ctx.Cancelled()); !up) {
                if (up.error().Is(codes::kCancelled) || !hosts.AnyRemote()) return up;
                ctx.Logf("ComfyUI {} : {} ; le travail passe à un autre serveur", peer.name, up.error().text);
                hosts.MarkOffline(peer.id, up.error().text);
                localFault = up.error();
                ctx.ReleaseGpu();
                continue;
            }
            (void)hosts.Probe(peer.id);
            if (!hosts.Able(peer.id, needs)) {
                ctx.Logf("ComfyUI {} : modèles ou nœuds manquants", peer.name);
                ctx.ReleaseGpu();
                continue;
            }
        }
        ctx.Logf("ComfyUI sur {} ({})", peer.name, peer.id);
        ctx.SetHost(peer.name);
        ComfyClient comfy(peer);
        Result<> ran = [&]() -> Result<> {
            std::vector<std::string> names;
            for (const auto& p : inputs) names.push_back(TRY(comfy.Upload(p)));
            auto files = TRY(comfy.Run(ctx, build(names)));
            if (files.empty()) return Fail(codes::kNoOutput);
            return comfy.Download(files[0].filename, files[0].subfolder, files[0].type, dest);
        }();
        if (ran || jobFault(ran.error())) return ran;
        ctx.Logf("ComfyUI {} perdu : {} ; le travail passe à un autre serveur", peer.name, ran.error().text);
        hosts.MarkOffline(peer.id, ran.error().text);
        ctx.ReleaseGpu();
        lost = true;
    }
}

std::string ComfyLane(Services& services) { return services.Hosts().AnyRemote() ? "comfy" : "gpu"; }

}  // namespace studio
