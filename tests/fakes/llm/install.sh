#!/bin/sh
# Installs the fake chat server where the studio looks for mlx_lm.server:
#   <models-root>/llm-env/bin/mlx_lm.server   a launcher that execs the system python3
#   <models-root>/llm-env/fake/               the server, its script, knobs and recording
# so the studio's own start path (program, --model, --host, --port) runs it.
# Safe to run again: files are replaced, the script and the recording are kept.
set -eu
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: install.sh <models-root>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
env="$1/llm-env"
mkdir -p "$env/bin" "$env/fake"
cp "$here/fake_llm.py" "$here/../fakehttp.py" "$env/fake/"

# The launcher must not depend on the PATH the studio passes on.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$py" "$env/fake/fake_llm.py" > "$env/bin/mlx_lm.server"
chmod 0755 "$env/bin/mlx_lm.server"
