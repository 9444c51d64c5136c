#pragma once
// The client of the local ComfyUI server for one job body: upload reference images, submit one
// graph and follow it to the end, download what it produced.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/generate/workflow.h"

namespace studio {

class JobCtx;

// One file the server produced, as its history reports it.
struct comfyFile {
    std::string filename, subfolder, type;
};

class ComfyClient {
public:
    // `base`: the server's address without a trailing slash (Services::ComfyURL).
    explicit ComfyClient(std::string base) : base_(std::move(base)) {}

    // The name under which the server stored the image: "studio-" + the file's content key +
    // its extension, so an unchanged file always lands under the same name.
    // "COMFY_UPLOAD_FAILED" when the reply carries no name.
    Result<std::string> Upload(const std::filesystem::path& path) const;

    // Submits the graph and polls its history every 2 s, reporting "ComfyUI · %ds", until it
    // completes (its files, possibly none) or fails. Cancellation asks the server to interrupt.
    // Errors: "COMFY_WORKFLOW_REJECTED", "COMFY_EXECUTION_ERROR" (details in the job log),
    // "CANCELLED", or the transport's text for the submission.
    Result<std::vector<comfyFile>> Run(JobCtx& ctx, const Workflow& graph) const;

    // Writes the file to `dest`. "COMFY_DOWNLOAD_FAILED" when the server does not answer 200;
    // a transfer cut short leaves no file behind.
    Result<> Download(std::string_view filename, std::string_view subfolder, std::string_view type,
                      const std::filesystem::path& dest) const;

    const std::string& Base() const { return base_; }

private:
    std::string base_;
};

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::comfyFile> = std::tuple{
    json::field("filename", &comfyFile::filename),
    json::field("subfolder", &comfyFile::subfolder),
    json::field("type", &comfyFile::type),
};
