#include "studio/generate/workflow.h"

#include <fmt/format.h>

#include "studio/components/model_files.h"

namespace studio {
namespace {

using json::Value;

// An input fed by another node's output.
Value link(std::string_view node, int output) { return Value::MakeArray({Value(node), Value(output)}); }

void add(Workflow& g, std::string id, std::string classType, std::initializer_list<json::Member> inputs) {
    g[std::move(id)] = ComfyNode{std::move(classType), Value::MakeObject(inputs)};
}

}  // namespace

Workflow QwenEditWorkflow(std::string_view prompt, const std::vector<std::string>& refs, int width, int height,
                          int64_t seed, bool fast, std::string_view prefix) {
    Workflow g;
    add(g, "unet", "UnetLoaderGGUF", {{"unet_name", models::kQwenEditUnet.GraphName()}});
    add(g, "clip", "CLIPLoader",
        {{"clip_name", models::kQwenEditTextEncoder.GraphName()}, {"type", "qwen_image"}, {"device", "default"}});
    add(g, "vae", "VAELoader", {{"vae_name", models::kQwenEditVae.GraphName()}});
    if (fast)
        add(g, "lora", "LoraLoaderModelOnly",
            {{"model", link("unet", 0)},
             {"lora_name", models::kQwenEditLightning4.GraphName()},
             {"strength_model", 1.0}});
    add(g, "shift", "ModelSamplingAuraFlow", {{"model", link(fast ? "lora" : "unet", 0)}, {"shift", 3.1}});
    add(g, "norm", "CFGNorm", {{"model", link("shift", 0)}, {"strength", 1.0}});
    add(g, "pos", "TextEncodeQwenImageEditPlus",
        {{"clip", link("clip", 0)}, {"prompt", Value(prompt)}, {"vae", link("vae", 0)}});
    add(g, "neg", "TextEncodeQwenImageEditPlus", {{"clip", link("clip", 0)}, {"prompt", ""}, {"vae", link("vae", 0)}});
    // The encoders take at most three images.
    for (size_t i = 0; i < refs.size() && i < 3; ++i) {
        std::string img = fmt::format("img{}", i + 1), scaled = img + "s";
        add(g, img, "LoadImage", {{"image", refs[i]}});
        add(g, scaled, "ImageScaleToTotalPixels",
            {{"image", link(img, 0)}, {"upscale_method", "lanczos"}, {"megapixels", 1.0}, {"resolution_steps", 1}});
        std::string input = fmt::format("image{}", i + 1);
        g["pos"].inputs.Set(input, link(scaled, 0));
        g["neg"].inputs.Set(input, link(scaled, 0));
    }
    add(g, "posr", "FluxKontextMultiReferenceLatentMethod",
        {{"conditioning", link("pos", 0)}, {"reference_latents_method", "index_timestep_zero"}});
    add(g, "negr", "FluxKontextMultiReferenceLatentMethod",
        {{"conditioning", link("neg", 0)}, {"reference_latents_method", "index_timestep_zero"}});
    add(g, "latent", "EmptySD3LatentImage", {{"width", width}, {"height", height}, {"batch_size", 1}});
    add(g, "ks", "KSampler",
        {{"model", link("norm", 0)},
         {"seed", seed},
         {"steps", fast ? 4 : 40},
         {"cfg", fast ? 1.0 : 4.0},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link("posr", 0)},
         {"negative", link("negr", 0)},
         {"latent_image", link("latent", 0)},
         {"denoise", 1.0}});
    add(g, "dec", "VAEDecode", {{"samples", link("ks", 0)}, {"vae", link("vae", 0)}});
    add(g, "save", "SaveImage", {{"images", link("dec", 0)}, {"filename_prefix", Value(prefix)}});
    return g;
}

Workflow WanA14BWorkflow(std::string_view startImage, std::string_view prompt, std::string_view negative, int width,
                         int height, int length, int64_t seed, std::string_view prefix) {
    Workflow g;
    add(g, "hi", "UnetLoaderGGUF", {{"unet_name", models::kWanA14BHigh.GraphName()}});
    add(g, "lo", "UnetLoaderGGUF", {{"unet_name", models::kWanA14BLow.GraphName()}});
    add(g, "hil", "LoraLoaderModelOnly",
        {{"model", link("hi", 0)}, {"lora_name", models::kWanA14BLightningHigh.GraphName()}, {"strength_model", 1.0}});
    add(g, "lol", "LoraLoaderModelOnly",
        {{"model", link("lo", 0)}, {"lora_name", models::kWanA14BLightningLow.GraphName()}, {"strength_model", 1.0}});
    add(g, "his", "ModelSamplingSD3", {{"model", link("hil", 0)}, {"shift", 5.0}});
    add(g, "los", "ModelSamplingSD3", {{"model", link("lol", 0)}, {"shift", 5.0}});
    add(g, "clip", "CLIPLoaderGGUF", {{"clip_name", models::kWanA14BTextEncoder.GraphName()}, {"type", "wan"}});
    add(g, "vae", "VAELoader", {{"vae_name", models::kWanA14BVae.GraphName()}});
    add(g, "pos", "CLIPTextEncode", {{"clip", link("clip", 0)}, {"text", Value(prompt)}});
    add(g, "neg", "CLIPTextEncode", {{"clip", link("clip", 0)}, {"text", Value(negative)}});
    add(g, "img", "LoadImage", {{"image", Value(startImage)}});
    add(g, "i2v", "WanImageToVideo",
        {{"positive", link("pos", 0)},
         {"negative", link("neg", 0)},
         {"vae", link("vae", 0)},
         {"width", width},
         {"height", height},
         {"length", length},
         {"batch_size", 1},
         {"start_image", link("img", 0)}});
    // One 4-step schedule split at step 2: the high-noise model keeps its leftover noise for the
    // low-noise model, which adds none of its own.
    add(g, "k1", "KSamplerAdvanced",
        {{"model", link("his", 0)},
         {"add_noise", "enable"},
         {"noise_seed", seed},
         {"steps", 4},
         {"cfg", 1.0},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link("i2v", 0)},
         {"negative", link("i2v", 1)},
         {"latent_image", link("i2v", 2)},
         {"start_at_step", 0},
         {"end_at_step", 2},
         {"return_with_leftover_noise", "enable"}});
    add(g, "k2", "KSamplerAdvanced",
        {{"model", link("los", 0)},
         {"add_noise", "disable"},
         {"noise_seed", seed},
         {"steps", 4},
         {"cfg", 1.0},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link("i2v", 0)},
         {"negative", link("i2v", 1)},
         {"latent_image", link("k1", 0)},
         {"start_at_step", 2},
         {"end_at_step", 4},
         {"return_with_leftover_noise", "disable"}});
    add(g, "dec", "VAEDecode", {{"samples", link("k2", 0)}, {"vae", link("vae", 0)}});
    add(g, "vid", "CreateVideo", {{"images", link("dec", 0)}, {"fps", 16.0}});
    add(g, "save", "SaveVideo",
        {{"video", link("vid", 0)}, {"filename_prefix", Value(prefix)}, {"format", "mp4"}, {"codec", "h264"}});
    return g;
}

Workflow AceStepWorkflow(std::string_view tags, std::string_view lyrics, int bpm, int64_t seed, std::string_view prefix,
                         double seconds) {
    Workflow g;
    // One all-in-one checkpoint: outputs 0, 1 and 2 are the model, the text encoder and the decoder.
    add(g, "ckpt", "CheckpointLoaderSimple", {{"ckpt_name", models::kAceStep.GraphName()}});
    add(g, "enc", "TextEncodeAceStepAudio1.5",
        {{"clip", link("ckpt", 1)},
         {"tags", Value(tags)},
         {"lyrics", lyrics.empty() ? Value("[instrumental]") : Value(lyrics)},
         {"seed", seed},
         {"bpm", bpm < 1 ? 110 : bpm},
         {"duration", seconds},
         {"timesignature", "4"},
         {"language", "fr"},
         {"keyscale", "C major"},
         {"generate_audio_codes", true},
         {"cfg_scale", 2.0},
         {"temperature", 0.85},
         {"top_p", 0.9},
         {"top_k", 0},
         {"min_p", 0.0}});
    add(g, "neg", "ConditioningZeroOut", {{"conditioning", link("enc", 0)}});
    add(g, "latent", "EmptyAceStep1.5LatentAudio", {{"seconds", seconds}, {"batch_size", 1}});
    add(g, "shift", "ModelSamplingAuraFlow", {{"model", link("ckpt", 0)}, {"shift", 3.0}});
    add(g, "ks", "KSampler",
        {{"model", link("shift", 0)},
         {"seed", seed},
         {"steps", 8},
         {"cfg", 1.0},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link("enc", 0)},
         {"negative", link("neg", 0)},
         {"latent_image", link("latent", 0)},
         {"denoise", 1.0}});
    add(g, "dec", "VAEDecodeAudio", {{"samples", link("ks", 0)}, {"vae", link("ckpt", 2)}});
    add(g, "save", "SaveAudioMP3", {{"audio", link("dec", 0)}, {"filename_prefix", Value(prefix)}, {"quality", "V0"}});
    return g;
}

}  // namespace studio
