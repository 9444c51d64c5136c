#pragma once
// The client of the local ComfyUI server for one job body: upload reference images, submit one
// graph and follow it to the end, download what it produced.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/net/http_client.h"
#include "studio/generate/workflow.h"
#include "studio/services/comfy_hosts.h"

namespace studio {

class ComfyService;
class JobCtx;

// One file the server produced, as its history reports it.
struct comfyFile {
    std::string filename, subfolder, type;
};

class ComfyClient {
  public:
    // `base`: the server's address without a trailing slash (Services::ComfyURL). `serverExit`
    // fires when the server process exits (the studio's own server; an open signal otherwise).
    explicit ComfyClient(std::string base, CancelSignal serverExit = {}) {
        peer_.base = std::move(base);
        peer_.serverExit = std::move(serverExit);
    }
    // A host of the pool: its token goes in every request's headers, its CA file verifies it.
    explicit ComfyClient(HostPeer peer) : peer_(std::move(peer)) {}

    // The name under which the server stored the image: "studio-" + the file's content key +
    // its extension, so an unchanged file always lands under the same name.
    // "COMFY_UPLOAD_FAILED" when the reply carries no name.
    Result<std::string> Upload(const std::filesystem::path& path) const;

    // Submits the graph and polls its history every 2 s, reporting "ComfyUI · %ds", until it
    // completes (its files, possibly none) or fails. Cancellation asks the server to interrupt.
    // Errors: "COMFY_WORKFLOW_REJECTED", "COMFY_EXECUTION_ERROR" (details in the job log),
    // "CANCELLED", or the transport's text for the submission. A server that goes away while the
    // graph runs would otherwise be polled for ever: "COMFYUI_EXITED" when the studio's server
    // exits, "COMFYUI_UNREACHABLE" when the history cannot be reached kUnreachablePolls times in
    // a row.
    static constexpr int kUnreachablePolls = 5;
    Result<std::vector<comfyFile>> Run(JobCtx& ctx, const Workflow& graph) const;

    // Writes the file to `dest`. "COMFY_DOWNLOAD_FAILED" when the server does not answer 200;
    // a transfer cut short leaves no file behind.
    Result<> Download(std::string_view filename, std::string_view subfolder, std::string_view type,
                      const std::filesystem::path& dest) const;

    const std::string& Base() const { return peer_.base; }

  private:
    net::Request request(std::string method, std::string path) const;

    HostPeer peer_;
};

// The client of the studio's ComfyUI service, watching the exit of the server it started.
ComfyClient ClientOf(ComfyService& service);

class Services;
// What running the job on the studio's own ComfyUI takes: the components the engine needs
// installed (the caller's check; its error keeps the job off that server) and the memory the
// engine needs free on this machine (more than it has in all keeps the job off it too).
struct LocalEngine {
    Result<> installed;
    uint64_t memory = 0;
};
// Runs one graph on a host of the pool able to run it: uploads `inputs`, builds the graph from
// their stored names, follows it and downloads its first output to `dest`. On the studio's own
// server the job holds the graphics processor's one slot (JobCtx::TryHoldGpu) and waits for
// `local.memory`, unless another able host is free. A host lost during the job (no connection,
// its polls failing, its server gone) hands the job to the next able host, inputs uploaded
// again; "COMFYUI_UNREACHABLE" when none is left, "COMFY_NO_HOST" when no host can run it at all
// (the local install check's error when the studio's own server was the only one). The job log
// names the host that ran it.
Result<> RunOnHosts(Services& services, JobCtx& ctx, const LocalEngine& local,
                    const std::vector<std::filesystem::path>& inputs,
                    const std::function<Workflow(const std::vector<std::string>& names)>& build,
                    const std::filesystem::path& dest);
// The lane of a local ComfyUI job: "gpu" while the studio's own server is the only host, so it
// never shares the graphics processor with another local engine; "comfy" (a worker per host) otherwise.
std::string ComfyLane(Services& services);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::comfyFile> = std::tuple{
    json::field("filename", &comfyFile::filename),
    json::field("subfolder", &comfyFile::subfolder),
    json::field("type", &comfyFile::type),
};
