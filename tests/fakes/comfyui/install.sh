#!/bin/sh
# Installs the fake ComfyUI where the studio looks for the real one:
#   <models-root>/comfyui/main.py            the fake server (with its two helper files)
#   <models-root>/comfyui/.venv/bin/python   a launcher that execs the system python3
# so the studio's own start path (interpreter, "main.py", its flags, working folder) runs it.
# Safe to run again: files are replaced, outputs and recordings are kept.
set -eu
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: install.sh <models-root>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dest="$1/comfyui"
mkdir -p "$dest/.venv/bin"
cp "$here/main.py" "$here/node_classes.json" "$here/../fakehttp.py" "$dest/"

# The launcher must not depend on the PATH the studio passes on.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)
printf '#!/bin/sh\nexec "%s" "$@"\n' "$py" > "$dest/.venv/bin/python"
chmod 0755 "$dest/.venv/bin/python"
