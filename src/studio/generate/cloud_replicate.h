#pragma once
// Replicate predictions: create, follow until an end, fetch the output file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json.h"

namespace studio {

class JobCtx;
struct Settings;

// Runs the model ("owner/name") on the input and returns the address of its output file.
// Polls every 3 s without a time limit; the job's cancellation asks the service to cancel the
// prediction and fails with "CANCELLED". "REPLICATE_FAILED: …" / "REPLICATE_CANCELED" when the
// prediction ends so, "NO_OUTPUT" when it succeeded without an address.
Result<std::string> ReplicateRun(JobCtx& ctx, std::string_view model, const json::Value& input);

// Frames asked of the video model for a length: 16 per second, a multiple of 4 plus one.
int ReplicateFrames(double seconds);
// "16:9" for landscape, "1:1" for square, "9:16" for portrait.
std::string_view ReplicateAspect(int width, int height);

// An image-to-video shot from the start image, with the setting replicateVideoModel.
Result<> ReplicateVideo(JobCtx& ctx, std::string_view prompt, std::string_view negative,
                        const std::filesystem::path& startImage, const std::filesystem::path& dest, double seconds,
                        const Settings& settings);
// An image from the prompt and the reference images, with the setting replicateImageModel.
Result<> ReplicateImage(JobCtx& ctx, std::string_view prompt, const std::vector<std::filesystem::path>& refs, int width,
                        int height, const std::filesystem::path& dest, const Settings& settings);

}  // namespace studio
