/*
 * Holds the catalogue of components and works out which are installed. Each entry carries
 * closures, one giving the paths to check for a models root and one giving its install script, so
 * the catalogue itself is tied to no root. Components builds a new copy and adds the memory
 * figures; FindComponent, EngineMemoryBytes and DetectAll all start from it. Detect then looks at
 * the disk and fills in installed, missing and location on that one copy, so its results last only
 * as long as the caller keeps the object.
 */
#include "studio/components/component.h"

#include <sys/stat.h>

#include "studio/components/install_scripts.h"
#include "studio/components/model_files.h"
#include "studio/config/settings.h"
#include "studio/core/which.h"

namespace studio {
namespace {

using Paths = std::vector<std::string>;

// Models-root paths as a path join would make them: relative when the root is empty.
std::string under(const std::string& root, std::string_view rest) {
    // Joining an empty root with "/" would turn "comfyui/main.py" into the absolute
    // "/comfyui/main.py".
    if (root.empty()) return CleanPath(rest);
    return CleanPath(root + "/" + std::string(rest));
}

// The relative paths are kept by value in the closure and joined to the root at each call, so one
// component can be checked against several roots.
std::function<Paths(const std::string&)> modelFiles(std::vector<std::string> rel) {
    return [rel = std::move(rel)](const std::string& m) {
        Paths out;
        for (auto& r : rel) out.push_back(under(m, r));
        return out;
    };
}

// The detected files of the component's table of model files.
std::function<Paths(const std::string&)> tableFiles(std::string_view id) {
    Paths rel;
    for (auto& f : ModelFiles(id))
        if (f.detected) rel.push_back(f.Path());
    return modelFiles(std::move(rel));
}

// The lookup happens when the closure is called, so a tool installed meanwhile is found by the
// next Detect. A tool that isn't found stays in the list as an empty string, which Detect relies
// on.
std::function<Paths(const std::string&)> toolFiles(std::vector<std::string> names) {
    return [names = std::move(names)](const std::string&) {
        Paths out;
        for (auto& n : names) out.push_back(Which(n));
        return out;
    };
}

// Only the last segment counts: "comfyui/.venv/bin/python" has no extension although a folder
// above it contains a dot.
bool hasExtension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

// "comfyui/main.py" gives "comfyui", "/uv" gives "/" and a bare "uv" gives ".".
std::string dirOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return CleanPath(path.substr(0, slash));
}

Component make(const char* id, const char* kind, const char* name, const char* usage, const char* license, double size,
               std::vector<std::string> deps, std::function<Paths(const std::string&)> files) {
    Component c;
    c.id = id, c.kind = kind, c.name = name, c.usage = usage, c.license = license, c.sizeGb = size;
    c.deps = std::move(deps);
    c.files = std::move(files);
    // The body is fetched once, by ID, and the closure ignores the models root it is given.
    std::string body = InstallBody(id);
    c.script = [body](const std::string&) { return body; };
    return c;
}

// Peak memory of a generation, 10^9 bytes: the weights at their quantisation with the text encoder
// and the decoder the graphs load beside them, plus the working frames at the studio's sizes.
constexpr std::pair<std::string_view, double> kMemoryGb[] = {
    {"wan5b", 24},       {"qwen-edit", 32},          {"ace-step", 10},   {"wan-a14b", 24},
    {"orchestrator", 8}, {"orchestrator-large", 24}, {"voice-local", 4},
};

// Declared ahead because Components uses it before the long table below.
std::vector<Component> catalogue();

}  // namespace

std::vector<Component> Components() {
    auto all = catalogue();
    // A component without an entry in kMemoryGb keeps memGb at 0, which marks it as not a local
    // engine. The IDs must match exactly; a misspelt one would be passed over silently.
    for (auto& c : all)
        for (auto& [id, gb] : kMemoryGb)
            if (c.id == id) c.memGb = gb;
    return all;
}

uint64_t EngineMemoryBytes(std::string_view id) {
    auto c = FindComponent(id);
    // Rounds to the nearest byte, since a plain cast would cut off a product that lands just below
    // a whole number. An unknown ID gives 0, like a component without a memory figure.
    return c ? static_cast<uint64_t>(std::llround(c->memGb * 1e9)) : 0;
}

namespace {

// The ID is also the key for InstallBody, ModelFiles and kMemoryGb, so renaming one here means
// renaming it there. The order of the paths matters as well, because Detect takes the location
// from the first.
std::vector<Component> catalogue() {
    return {
        make("ffmpeg", "tool", "FFmpeg", "system", "LGPL/GPL", 0.1, {}, toolFiles({"ffmpeg", "ffprobe"})),
        make("uv", "tool", "uv (Python)", "system", "MIT/Apache-2.0", 0.05, {}, toolFiles({"uv"})),
        make("rclone", "tool", "rclone (sauvegarde : Google Drive, OneDrive, S3, WebDAV…)", "system", "MIT", 0.07, {},
             toolFiles({"rclone"})),
        make("wan-env", "engine", "Moteur MLX (mlx-video)", "video", "MIT", 1.5, {"uv"},
             modelFiles({"wan-env/bin/python", "wan-env/bin/hf"})),
        make("wan5b", "model", "Wan 2.2 TI2V 5B (MLX)", "video", "Apache-2.0", 55, {"wan-env"},
             modelFiles({"Wan2.2-TI2V-5B-MLX/config.json", "Wan2.2-TI2V-5B-MLX/model.safetensors",
                         "Wan2.2-TI2V-5B-MLX/t5_encoder.safetensors", "Wan2.2-TI2V-5B-MLX/vae.safetensors"})),
        make("comfyui", "engine", "ComfyUI", "system", "GPL-3.0", 3, {"uv"},
             modelFiles({"comfyui/main.py", "comfyui/.venv/bin/python"})),
        make("comfyui-gguf", "engine", "ComfyUI-GGUF", "system", "Apache-2.0", 0.05, {"comfyui"},
             modelFiles({"comfyui/custom_nodes/ComfyUI-GGUF/nodes.py"})),
        make("qwen-edit", "model", "Qwen-Image-Edit 2511 (Q8) + Lightning", "image", "Apache-2.0", 41,
             {"wan-env", "comfyui-gguf"}, tableFiles("qwen-edit")),
        make("ace-step", "model", "ACE-Step 1.5 Turbo (musique)", "music", "Apache-2.0", 10, {"wan-env", "comfyui"},
             tableFiles("ace-step")),
        make("wan-a14b", "model", "Wan 2.2 I2V A14B (GGUF Q6) + Lightning", "video", "Apache-2.0", 26,
             {"wan-env", "comfyui-gguf"}, tableFiles("wan-a14b")),
        make("llm-env", "engine", "Moteur MLX des modèles de langage (mlx-lm)", "agent", "MIT", 0.6, {"uv"},
             modelFiles({"llm-env/bin/mlx_lm.server"})),
        make("orchestrator", "model", "Assistant local Qwen3.5 9B (MLX 4 bits)", "agent", "Apache-2.0", 6,
             {"wan-env", "llm-env"},
             modelFiles({"llm/orchestrator/config.json", "llm/orchestrator/model.safetensors.index.json"})),
        make("orchestrator-large", "model", "Assistant local Qwen3.6 35B-A3B (MLX 4 bits, 48 Go de mémoire et plus)",
             "agent", "Apache-2.0", 20.5, {"wan-env", "llm-env"},
             modelFiles({"llm/orchestrator-large/config.json", "llm/orchestrator-large/model.safetensors.index.json"})),
        make("voice-local", "model", "Voix locale Qwen3-TTS 1.7B (MLX)", "voice", "Apache-2.0", 1.7, {"wan-env"},
             modelFiles({"tts/qwen3-tts/config.json"})),
    };
}

}  // namespace

std::optional<Component> FindComponent(std::string_view id) {
    // Each call builds the whole catalogue and returns a copy of one entry, not yet detected.
    for (auto& c : Components())
        if (c.id == id) return c;
    return std::nullopt;
}

void Component::Detect(const std::string& modelsRoot) {
    // Cleared first so that a second Detect on the same object doesn't add to the earlier list.
    missing.clear();
    Paths paths = files ? files(modelsRoot) : Paths{};
    for (auto& p : paths) {
        if (p.empty()) {
            // There is no path to report, so the ID stands in for it: with neither ffmpeg nor
            // ffprobe found, missing holds "ffmpeg" twice.
            missing.push_back(id);
            continue;
        }
        struct stat st {};
        // Unreadable counts as missing; an empty file is a download that never arrived, unless
        // its name has no extension (a placeholder program).
        if (::stat(p.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && st.st_size == 0 && hasExtension(p)))
            missing.push_back(p);
    }
    installed = missing.empty();
    // Set even when something is missing, as it depends only on the first path; it is empty if
    // that is a tool that wasn't found.
    location = !paths.empty() && !paths[0].empty() ? dirOf(paths[0]) : "";
}

std::vector<Component> DetectAll(const std::string& modelsRoot) {
    auto all = Components();
    for (auto& c : all) c.Detect(modelsRoot);
    return all;
}

std::string Component::InstallScript(const std::string& modelsRoot) const {
    // The prelude sets the shell to stop at the first error, so the closing line is printed only
    // if the body got through.
    return InstallPrelude() + (script ? script(modelsRoot) : std::string()) + "\necho INSTALL_OK\n";
}

}  // namespace studio
