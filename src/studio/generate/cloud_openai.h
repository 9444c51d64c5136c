#pragma once
// The OpenAI image API: a generation from the prompt, or an edit of reference images.
#include <filesystem>
#include <string_view>
#include <vector>

#include "studio/core/error.h"

namespace studio {

class JobCtx;
struct Settings;

// The size the service is asked for: portrait, landscape or square by the given proportions.
std::string_view OpenAISize(int width, int height);

// One image into `dest`: an edit (multipart "model", "prompt", "size", then one "image[]" per
// reference, in order) with references, a generation without. The model is the setting
// openaiImageModel, the base address the setting openaiBaseUrl.
Result<> OpenAIImage(JobCtx& ctx, std::string_view prompt, const std::vector<std::filesystem::path>& refs, int width,
                     int height, const std::filesystem::path& dest, const Settings& settings);

}  // namespace studio
