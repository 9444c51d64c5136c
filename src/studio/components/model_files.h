#pragma once
// The files of the models that are fetched one by one, each listed once: where the Hugging Face
// repository holds it, where the install puts it, whether detection requires it, and the name a
// ComfyUI graph loads it by. The install scripts, the detection and the graphs all read these.
#include <span>
#include <string>
#include <string_view>

namespace studio {

struct ModelFile {
    std::string_view repo;       // Hugging Face repository
    std::string_view file;       // its path in the repository
    std::string_view dir;        // models-root folder the client downloads into
    std::string_view kept;       // models-root path it is moved to; empty: where it was downloaded
    std::string_view graphRoot;  // models-root folder of its ComfyUI extra-paths category
    bool detected = true;        // the component counts as missing without it

    std::string Path() const;       // models-root path where it is kept
    std::string GraphName() const;  // Path() relative to graphRoot
};

namespace models {

inline constexpr ModelFile kQwenEditUnet{"unsloth/Qwen-Image-Edit-2511-GGUF", "qwen-image-edit-2511-Q8_0.gguf",
                                         "studio-models/.dl/qwen-edit",
                                         "studio-models/unet/qwen-image-edit-2511-Q8_0.gguf", "studio-models/unet"};
inline constexpr ModelFile kQwenEditLightning4{
    "lightx2v/Qwen-Image-Edit-2511-Lightning", "Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
    "studio-models/.dl/qwen-edit", "studio-models/loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
    "studio-models/loras"};
inline constexpr ModelFile kQwenEditLightning8{
    "lightx2v/Qwen-Image-Edit-2511-Lightning",
    "Qwen-Image-Edit-2511-Lightning-8steps-V1.0-bf16.safetensors",
    "studio-models/.dl/qwen-edit",
    "studio-models/loras/Qwen-Image-Edit-2511-Lightning-8steps-V1.0-bf16.safetensors",
    "studio-models/loras",
    false};
inline constexpr ModelFile kQwenEditVae{"Comfy-Org/Qwen-Image", "split_files/vae/qwen_image_vae.safetensors",
                                        "studio-models/.dl/qwen-edit", "studio-models/vae/qwen_image_vae.safetensors",
                                        "studio-models/vae"};
inline constexpr ModelFile kQwenEditTextEncoder{
    "Comfy-Org/Qwen-Image", "split_files/text_encoders/qwen_2.5_vl_7b.safetensors", "studio-models/.dl/qwen-edit",
    "studio-models/text_encoders/qwen_2.5_vl_7b.safetensors", "studio-models/text_encoders"};

inline constexpr ModelFile kAceStep{
    "Comfy-Org/ACE-Step-1.5", "checkpoints/ace_step_1.5_turbo_aio.safetensors", "studio-models/.dl/ace-step",
    "studio-models/checkpoints/ace_step_1.5_turbo_aio.safetensors", "studio-models/checkpoints"};

inline constexpr ModelFile kWanA14BHigh{"QuantStack/Wan2.2-I2V-A14B-GGUF",
                                        "HighNoise/Wan2.2-I2V-A14B-HighNoise-Q6_K.gguf", "wan-a14b/unet", "",
                                        "wan-a14b/unet/HighNoise"};
inline constexpr ModelFile kWanA14BLow{"QuantStack/Wan2.2-I2V-A14B-GGUF", "LowNoise/Wan2.2-I2V-A14B-LowNoise-Q6_K.gguf",
                                       "wan-a14b/unet", "", "wan-a14b/unet/LowNoise"};
inline constexpr ModelFile kWanA14BLightningHigh{
    "lightx2v/Wan2.2-Lightning", "Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/high_noise_model.safetensors",
    "wan-a14b/loras", "", "wan-a14b/loras"};
inline constexpr ModelFile kWanA14BLightningLow{
    "lightx2v/Wan2.2-Lightning", "Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/low_noise_model.safetensors",
    "wan-a14b/loras", "", "wan-a14b/loras"};
inline constexpr ModelFile kWanA14BTextEncoder{"city96/umt5-xxl-encoder-gguf", "umt5-xxl-encoder-Q8_0.gguf",
                                               "wan-a14b/text", "", "wan-a14b/text"};
inline constexpr ModelFile kWanA14BVae{"Comfy-Org/Wan_2.1_ComfyUI_repackaged",
                                       "split_files/vae/wan_2.1_vae.safetensors", "wan-a14b/vae", "",
                                       "wan-a14b/vae/split_files/vae"};

}  // namespace models

// The files of a component fetched one by one, in download order; empty for the others.
std::span<const ModelFile> ModelFiles(std::string_view componentID);

// The component's download lines for its install script, after the shell variables its paths are
// written with ("S", "T", "A"); empty for a component without such files.
std::string ModelDownloads(std::string_view componentID);

}  // namespace studio
