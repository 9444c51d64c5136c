/*
 * Builds a two-section YAML text from the models root and writes it under one fixed name in the
 * support folder, so a later call with another root replaces the earlier file.
 */
#include "studio/services/extra_paths.h"

#include <fmt/format.h>

#include "studio/core/fs.h"
#include "studio/core/unicode.h"
#include "studio/platform/dirs.h"

namespace studio {
std::string ExtraPathsText(const std::filesystem::path& modelsRoot) {
    // QuoteText keeps a quote, backslash or line break in a folder name from ending the base_path
    // value early. The second unet value is a block scalar, so its two folders reach the reader as
    // one string with a line each.
    return fmt::format(
        "studio:\n"
        "  base_path: {}\n"
        "  unet: unet\n"
        "  diffusion_models: unet\n"
        "  loras: loras\n"
        "  vae: vae\n"
        "  text_encoders: text_encoders\n"
        "  clip: text_encoders\n"
        "  checkpoints: checkpoints\n"
        "wan_a14b:\n"
        "  base_path: {}\n"
        "  unet: |\n"
        "    unet/HighNoise\n"
        "    unet/LowNoise\n"
        "  loras: loras\n"
        "  vae: vae/split_files/vae\n"
        "  text_encoders: text\n"
        "  clip: text\n",
        QuoteText((modelsRoot / "studio-models").string()), QuoteText((modelsRoot / "wan-a14b").string()));
}

std::filesystem::path WriteExtraPaths(const std::filesystem::path& modelsRoot) {
    auto path = SupportDir() / "comfy-extra-model-paths.yaml";
    (void)WriteFileAtomic(path, ExtraPathsText(modelsRoot), 0600);
    return path;
}

}  // namespace studio
