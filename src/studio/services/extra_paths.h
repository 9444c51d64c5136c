#pragma once
// The extra model paths file that tells ComfyUI where the studio's models lie.
#include <filesystem>
#include <string>
#include <string_view>

namespace studio {

// The file's text for a models root: a "studio" section over <root>/studio-models and a
// "wan_a14b" section over <root>/wan-a14b.
std::string ExtraPathsText(const std::filesystem::path& modelsRoot);

// Writes "comfy-extra-model-paths.yaml" in the support folder (0600) and returns its path. A
// write failure is ignored: ComfyUI then reports the missing models itself.
std::filesystem::path WriteExtraPaths(const std::filesystem::path& modelsRoot);

}  // namespace studio
