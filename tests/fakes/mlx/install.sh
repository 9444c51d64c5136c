#!/bin/sh
# Installs the fake MLX environment under a models root where the studio looks for the real one:
# <models>/wan-env/bin/python (and the hf placeholder the component check wants), with the model
# folders of the video and voice tools holding small stand-in files.
set -eu
models=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$models/wan-env/bin" "$models/Wan2.2-TI2V-5B-MLX" "$models/tts/qwen3-tts"
cp "$here/python" "$models/wan-env/bin/python"
chmod 755 "$models/wan-env/bin/python"
printf '#!/bin/sh\nexit 0\n' > "$models/wan-env/bin/hf"
chmod 755 "$models/wan-env/bin/hf"
for f in config.json model.safetensors t5_encoder.safetensors vae.safetensors; do
  echo '{"fake": true}' > "$models/Wan2.2-TI2V-5B-MLX/$f"
done
echo '{"fake": true}' > "$models/tts/qwen3-tts/config.json"
