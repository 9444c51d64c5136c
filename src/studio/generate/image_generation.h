#pragma once
// Start images and other stills: from a prompt and reference images, by the local image-editing
// graph ("qwen-edit"), the OpenAI image API ("openai") or a Replicate model ("replicate").
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/generate/generation_deps.h"
#include "studio/core/json_fields.h"
#include "studio/jobs/job.h"
#include "studio/ledger/ledger.h"

namespace studio {

struct Settings;

// The request of an image generation: the endpoint's body and the assistant tool's arguments.
struct ImageParams {
    std::string prompt;
    std::vector<std::string> refs;  // project-relative reference images
    int width = 0, height = 0;      // 0 or less: 768 × 1344
    int64_t seed = 0;               // 0 or less: drawn
    std::string engine;             // empty: the settings' default
    bool fast = false;              // the 4-step variant of the local graph
    std::string name;               // base name of the file, without extension
    std::string folder;             // project-relative; empty: "images-depart"
};

// Checks the request, claims the output name and submits the "image" job. Errors before any job:
// the project store's, "PROMPT_REQUIRED", "NUMBER_OUT_OF_RANGE:image.width" (or height),
// "COMPONENT_MISSING:<id>".
Result<Job> GenerateImage(const GenerationDeps& s, std::string_view projectID, const ImageParams& params);
// The paid call an image request makes, as the ledger prices it; none for the local graph.
std::optional<Ledger::Call> ImageCall(const Settings& settings, std::string_view projectID, std::string_view engine);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ImageParams> = std::tuple{
    json::field("prompt", &ImageParams::prompt), json::field("refs", &ImageParams::refs),
    json::field("width", &ImageParams::width),   json::field("height", &ImageParams::height),
    json::field("seed", &ImageParams::seed),     json::field("engine", &ImageParams::engine),
    json::field("fast", &ImageParams::fast),     json::field("name", &ImageParams::name),
    json::field("folder", &ImageParams::folder),
};
