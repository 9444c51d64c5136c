/*
 * Builds the zsh text that installs components: a shared prelude, and a body chosen by component
 * ID. Bodies rely on what the prelude defines, namely the models root as M, the Hugging Face
 * client as HF and the download helpers, so the prelude has to come first. A body comes either
 * from the table here, optionally preceded by a Homebrew check, or from the model file tables
 * through ModelDownloads.
 */
#include "studio/components/install_scripts.h"

#include "studio/components/model_files.h"

namespace studio {

// Strict mode makes a failing command end the script with a nonzero status, and an unset
// MODELS_ROOT stops it at once. HF points inside wan-env, so a body that downloads models needs
// that environment installed first. With a FINAL path, dl returns before any network access when
// that file exists and is not empty; place leaves an existing destination untouched.
std::string InstallPrelude() {
    return R"SH(set -euo pipefail
export PATH="/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:$PATH"
export HF_HUB_DISABLE_XET=1
M="$MODELS_ROOT"
mkdir -p "$M"
HF="$M/wan-env/bin/hf"
# dl REPO FILE DIR [FINAL]: fetch FILE of the Hugging Face repository REPO into DIR (the client
# resumes a partial file and skips a complete one); with FINAL, move it there once downloaded.
dl() {
  local repo="$1" file="$2" dir="$3" final="${4:-}"
  if [[ -n "$final" && -s "$final" ]]; then
    echo ">> $file déjà en place"
    return 0
  fi
  echo ">> $repo $file"
  "$HF" download "$repo" "$file" --local-dir "$dir"
  if [[ -n "$final" ]]; then
    place "$dir/$file" "$final"
  fi
}
place() {
  mkdir -p "$(dirname "$2")"
  if [[ -f "$1" && ! -f "$2" ]]; then
    mv "$1" "$2"
  fi
}
)SH";
}

namespace {

// Ends with status 2 before the package command is reached, leaving a message in the output to
// explain the failure.
constexpr std::string_view kNeedBrew = R"SH(if ! command -v brew >/dev/null 2>&1; then
  echo "Homebrew est requis : https://brew.sh"
  exit 2
fi
)SH";

// Each component's own steps, in the catalogue's order. Homebrew's packages first check that
// Homebrew is there; the models fetched file by file download their table (model_files.h).
enum Needs { kNothing, kBrewFirst, kModelFiles };
// `needs` decides how `script` is used: taken alone, preceded by the Homebrew check, or ignored in
// favour of the model file table.
struct InstallSteps {
    std::string_view id;
    std::string_view script;
    Needs needs = kNothing;
};
// Steps are written to be run again: clones are skipped when .git exists, and a fetch precedes the
// checkout so that an older clone can obtain the pinned commit. The kModelFiles entries leave
// their script empty because InstallBody does not read it.
constexpr InstallSteps kInstallSteps[] = {
    {"ffmpeg", "brew install ffmpeg", kBrewFirst},
    {"rclone", "brew install rclone", kBrewFirst},
    // Without Homebrew, a package manager that checks what it installs: never a downloaded
    // installer run as it comes.
    {"uv", R"SH(if command -v brew >/dev/null 2>&1; then
  brew install uv
elif command -v pipx >/dev/null 2>&1; then
  pipx install uv
else
  echo "Homebrew est requis : https://brew.sh"
  exit 2
fi)SH"},
    {"wan-env", R"SH(uv venv --python 3.12 "$M/wan-env"
uv pip install --python "$M/wan-env/bin/python" \
  "mlx-video @ git+https://github.com/Blaizzy/mlx-video.git@87db56a51758fefb748a359b90a5283bb8ba4837" \
  "huggingface_hub[cli]")SH"},
    {"wan5b", R"SH("$HF" download Wan-AI/Wan2.2-TI2V-5B --local-dir "$M/Wan2.2-TI2V-5B"
"$M/wan-env/bin/python" -m mlx_video.models.wan_2.convert \
  --checkpoint-dir "$M/Wan2.2-TI2V-5B" --output-dir "$M/Wan2.2-TI2V-5B-MLX" --dtype bfloat16)SH"},
    {"comfyui", R"SH(if [[ ! -d "$M/comfyui/.git" ]]; then
  git clone https://github.com/comfyanonymous/ComfyUI.git "$M/comfyui"
fi
cd "$M/comfyui"
git fetch -q origin
git checkout -q a75193d3fb7218b5bc53d8be6f2542a6cbcc5def
if [[ ! -x .venv/bin/python ]]; then
  uv venv --python 3.12 .venv
fi
uv pip install --python .venv/bin/python -r requirements.txt)SH"},
    {"comfyui-gguf", R"SH(D="$M/comfyui/custom_nodes/ComfyUI-GGUF"
if [[ ! -d "$D/.git" ]]; then
  git clone https://github.com/city96/ComfyUI-GGUF.git "$D"
fi
cd "$D"
git fetch -q origin
git checkout -q 6ea2651e7df66d7585f6ffee804b20e92fb38b8a
uv pip install --python "$M/comfyui/.venv/bin/python" -r requirements.txt)SH"},
    {"qwen-edit", {}, kModelFiles},
    {"ace-step", {}, kModelFiles},
    {"wan-a14b", {}, kModelFiles},
    {"llm-env", R"SH(uv venv --python 3.12 "$M/llm-env"
uv pip install --python "$M/llm-env/bin/python" "mlx-lm>=0.30")SH"},
    {"orchestrator", R"SH("$HF" download mlx-community/Qwen3.5-9B-4bit --local-dir "$M/llm/orchestrator")SH"},
    {"orchestrator-large",
     R"SH("$HF" download mlx-community/Qwen3.6-35B-A3B-4bit --local-dir "$M/llm/orchestrator-large")SH"},
    {"voice-local",
     R"SH("$HF" download mlx-community/Qwen3-TTS-12Hz-1.7B-CustomVoice-4bit --local-dir "$M/tts/qwen3-tts")SH"},
};

}  // namespace

std::string InstallBody(std::string_view id) {
    // IDs are matched exactly, and the first match decides the result.
    for (const auto& s : kInstallSteps)
        if (s.id == id) {
            // This return comes before the table's script is used, so text added to such an entry
            // would have no effect.
            if (s.needs == kModelFiles) return ModelDownloads(id);
            return (s.needs == kBrewFirst ? std::string(kNeedBrew) : std::string()) + std::string(s.script);
        }
    return {};
}

}  // namespace studio
