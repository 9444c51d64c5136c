#pragma once
// Stills taken from a project video at given times (negative: counted from the end), saved as
// JPEG files into an image folder, the start images by default.
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/generate/generation_deps.h"
#include "studio/core/json_fields.h"
#include "studio/jobs/job.h"

namespace studio {

// The body of POST /api/projects/{id}/frames.
struct FramesRequest {
    std::string path;  // the video, project-relative
    std::vector<double> times;
    std::string folder;  // project-relative; empty: "images-depart"
};

inline constexpr size_t kMaxFrameTimes = 200;

// The still's base name: "<video>-fin" for a time from the end, else "<video>-%06.2fs".
std::string FrameName(std::string_view base, double seconds);

// Checks the request and submits the "frames" job. Errors before any job: the project store's,
// "NOT_A_VIDEO", "TIMES_INVALID", "MEDIA_UNREADABLE:<video>" (not a container of ordinary media).
Result<Job> ExtractFrames(const GenerationDeps& s, std::string_view projectID, std::string_view video,
                          const std::vector<double>& times, std::string_view folder);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::FramesRequest> = std::tuple{
    json::field("path", &FramesRequest::path),
    json::field("times", &FramesRequest::times),
    json::field("folder", &FramesRequest::folder),
};
