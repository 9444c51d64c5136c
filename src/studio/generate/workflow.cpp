/*
 * Builds ComfyUI graphs as plain data: nothing here contacts a server or reads a file. A builder
 * starts from an empty map and adds loaders, conditioning, sampling, decoding and one save node,
 * then returns the map. Nodes refer to one another by id strings, so a link may be written before
 * its target exists, but a mistyped id still compiles. The shared helpers rely on ids their
 * callers supply: the plain sampler reads "latent", and the two video halves read "i2v".
 */
#include "studio/generate/workflow.h"

#include <fmt/format.h>

#include "studio/components/model_files.h"

namespace studio {
namespace {

using json::Value;

// An input fed by another node's output.
Value link(std::string_view node, int output) { return Value::MakeArray({Value(node), Value(output)}); }

// Assigns through operator[], so adding an id twice silently replaces the earlier node. Ids must
// be unique within a graph.
void add(Workflow& g, std::string id, std::string classType, std::initializer_list<json::Member> inputs) {
    g[std::move(id)] = ComfyNode{std::move(classType), Value::MakeObject(inputs)};
}

// A LoRA laid over a model's weights at full strength.
void lora(Workflow& g, std::string id, std::string_view model, std::string name) {
    // The strength is written 1.0 and not 1 because the JSON value keeps integers and decimals
    // apart, and the golden files check which one it is.
    add(g, std::move(id), "LoraLoaderModelOnly",
        {{"model", link(model, 0)}, {"lora_name", std::move(name)}, {"strength_model", 1.0}});
}

// The sampler "ks": one whole pass (euler, simple schedule, full denoise) over the "latent" node.
void sampler(Workflow& g, std::string_view model, int64_t seed, int steps, double cfg, std::string_view positive,
             std::string_view negative) {
    // The caller must also add a node called "latent". At a cfg of 1.0 classifier-free guidance
    // reduces to the positive prediction, so the negative conditioning carries weight just in the
    // runs with a higher cfg.
    add(g, "ks", "KSampler",
        {{"model", link(model, 0)},
         {"seed", seed},
         {"steps", steps},
         {"cfg", cfg},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link(positive, 0)},
         {"negative", link(negative, 0)},
         {"latent_image", link("latent", 0)},
         {"denoise", 1.0}});
}

// One of the two 14B video models ("hi", "lo"): its weights, its Lightning LoRA ("hil") and its
// sampling shift ("his").
void wanModel(Workflow& g, const std::string& id, std::string unet, std::string lightning) {
    // The chain is id, then id + "l", then id + "s". A sampler must link to the last one, "his" or
    // "los": linking to "hi" would bypass both the LoRA and the shift.
    add(g, id, "UnetLoaderGGUF", {{"unet_name", std::move(unet)}});
    lora(g, id + "l", id, std::move(lightning));
    add(g, id + "s", "ModelSamplingSD3", {{"model", link(id + "l", 0)}, {"shift", 5.0}});
}

// One half of the video's 4-step schedule, split at step 2: the first half adds the noise and
// keeps what is left of it for the second, which adds none of its own.
void wanHalf(Workflow& g, std::string id, std::string_view model, Value latent, int64_t seed, bool first) {
    // One word serves two inputs, since the half that adds noise is also the one that must hand on
    // what remains.
    const char* noise = first ? "enable" : "disable";
    // Both halves declare all 4 steps and differ in their range, 0 to 2 and 2 to 4. Declaring 2
    // steps each would give two short schedules in place of one split in the middle.
    add(g, std::move(id), "KSamplerAdvanced",
        {{"model", link(model, 0)},
         {"add_noise", noise},
         {"noise_seed", seed},
         {"steps", 4},
         {"cfg", 1.0},
         {"sampler_name", "euler"},
         {"scheduler", "simple"},
         {"positive", link("i2v", 0)},
         {"negative", link("i2v", 1)},
         {"latent_image", std::move(latent)},
         {"start_at_step", first ? 0 : 2},
         {"end_at_step", first ? 2 : 4},
         {"return_with_leftover_noise", noise}});
}

}  // namespace

// The model runs through "unet", "lora" when fast, "shift" and "norm" to the sampler; the text and
// pictures run through "pos" and "neg", then "posr" and "negr".
Workflow QwenEditWorkflow(std::string_view prompt, const std::vector<std::string>& refs, int width, int height,
                          int64_t seed, bool fast, std::string_view prefix) {
    Workflow g;
    add(g, "unet", "UnetLoaderGGUF", {{"unet_name", models::kQwenEditUnet.GraphName()}});
    add(g, "clip", "CLIPLoader",
        {{"clip_name", models::kQwenEditTextEncoder.GraphName()}, {"type", "qwen_image"}, {"device", "default"}});
    add(g, "vae", "VAELoader", {{"vae_name", models::kQwenEditVae.GraphName()}});
    if (fast) lora(g, "lora", "unet", models::kQwenEditLightning4.GraphName());
    // Must follow the same condition as the line above: without `fast` there is no "lora" node to
    // link to.
    add(g, "shift", "ModelSamplingAuraFlow", {{"model", link(fast ? "lora" : "unet", 0)}, {"shift", 3.1}});
    add(g, "norm", "CFGNorm", {{"model", link("shift", 0)}, {"strength", 1.0}});
    add(g, "pos", "TextEncodeQwenImageEditPlus",
        {{"clip", link("clip", 0)}, {"prompt", Value(prompt)}, {"vae", link("vae", 0)}});
    add(g, "neg", "TextEncodeQwenImageEditPlus", {{"clip", link("clip", 0)}, {"prompt", ""}, {"vae", link("vae", 0)}});
    // The encoders take at most three images.
    for (size_t i = 0; i < refs.size() && i < 3; ++i) {
        // The first picture gives nodes "img1" and "img1s" and the encoder input "image1". With no
        // references the loop does nothing and the encoders get text alone.
        std::string img = fmt::format("img{}", i + 1), scaled = img + "s";
        add(g, img, "LoadImage", {{"image", refs[i]}});
        add(g, scaled, "ImageScaleToTotalPixels",
            {{"image", link(img, 0)}, {"upscale_method", "lanczos"}, {"megapixels", 1.0}, {"resolution_steps", 1}});
        std::string input = fmt::format("image{}", i + 1);
        // "pos" and "neg" must already exist here, as operator[] would otherwise create nodes
        // without a class. Both sides receive the same pictures, so they differ in their text
        // alone.
        g["pos"].inputs.Set(input, link(scaled, 0));
        g["neg"].inputs.Set(input, link(scaled, 0));
    }
    // Creates "posr" and "negr", the ids handed to the sampler below.
    for (std::string side : {"pos", "neg"})
        add(g, side + "r", "FluxKontextMultiReferenceLatentMethod",
            {{"conditioning", link(side, 0)}, {"reference_latents_method", "index_timestep_zero"}});
    add(g, "latent", "EmptySD3LatentImage", {{"width", width}, {"height", height}, {"batch_size", 1}});
    // The step count and cfg change together: 4 steps at 1.0 with the Lightning LoRA, 40 steps at
    // 4.0 without it.
    sampler(g, "norm", seed, fast ? 4 : 40, fast ? 1.0 : 4.0, "posr", "negr");
    add(g, "dec", "VAEDecode", {{"samples", link("ks", 0)}, {"vae", link("vae", 0)}});
    add(g, "save", "SaveImage", {{"images", link("dec", 0)}, {"filename_prefix", Value(prefix)}});
    return g;
}

Workflow WanA14BWorkflow(std::string_view startImage, std::string_view prompt, std::string_view negative, int width,
                         int height, int length, int64_t seed, std::string_view prefix) {
    Workflow g;
    // Gives "hi", "hil", "his" here and "lo", "lol", "los" on the next line.
    wanModel(g, "hi", models::kWanA14BHigh.GraphName(), models::kWanA14BLightningHigh.GraphName());
    wanModel(g, "lo", models::kWanA14BLow.GraphName(), models::kWanA14BLightningLow.GraphName());
    add(g, "clip", "CLIPLoaderGGUF", {{"clip_name", models::kWanA14BTextEncoder.GraphName()}, {"type", "wan"}});
    add(g, "vae", "VAELoader", {{"vae_name", models::kWanA14BVae.GraphName()}});
    add(g, "pos", "CLIPTextEncode", {{"clip", link("clip", 0)}, {"text", Value(prompt)}});
    add(g, "neg", "CLIPTextEncode", {{"clip", link("clip", 0)}, {"text", Value(negative)}});
    add(g, "img", "LoadImage", {{"image", Value(startImage)}});
    // Three outputs are used further on: 0 and 1 are the positive and negative conditioning for
    // both halves, and 2 is the latent the first half starts from.
    add(g, "i2v", "WanImageToVideo",
        {{"positive", link("pos", 0)},
         {"negative", link("neg", 0)},
         {"vae", link("vae", 0)},
         {"width", width},
         {"height", height},
         {"length", length},
         {"batch_size", 1},
         {"start_image", link("img", 0)}});
    // The high-noise model samples the first half, the low-noise model the second.
    wanHalf(g, "k1", "his", link("i2v", 2), seed, true);
    // Continues from the first half's latent. Starting from "i2v" again would throw that half's
    // work away.
    wanHalf(g, "k2", "los", link("k1", 0), seed, false);
    add(g, "dec", "VAEDecode", {{"samples", link("k2", 0)}, {"vae", link("vae", 0)}});
    // The rate has to match the one used to choose `length`: 81 frames at 16 per second last just
    // over 5 seconds.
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
    // The negative side is the encoded text zeroed out, so no second encoding is needed.
    add(g, "neg", "ConditioningZeroOut", {{"conditioning", link("enc", 0)}});
    // The length must be the one given to the encoder above, so that the conditioning and the
    // latent describe a piece of the same duration.
    add(g, "latent", "EmptyAceStep1.5LatentAudio", {{"seconds", seconds}, {"batch_size", 1}});
    add(g, "shift", "ModelSamplingAuraFlow", {{"model", link("ckpt", 0)}, {"shift", 3.0}});
    // This graph has no reference step, so the encoder's node and its zeroed copy go to the
    // sampler directly.
    sampler(g, "shift", seed, 8, 1.0, "enc", "neg");
    add(g, "dec", "VAEDecodeAudio", {{"samples", link("ks", 0)}, {"vae", link("ckpt", 2)}});
    add(g, "save", "SaveAudioMP3", {{"audio", link("dec", 0)}, {"filename_prefix", Value(prefix)}, {"quality", "V0"}});
    return g;
}

}  // namespace studio
