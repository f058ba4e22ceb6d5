#!/usr/bin/env bash
# Builds everything and starts the program a player uses: the launcher, or the
# main program while the launcher is not built. Extra arguments go to it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x "build/bin/FS Velvetine Launcher" ]; then
  exec "build/bin/FS Velvetine Launcher" "$@"
fi
exec build/bin/FSVelvetineRecomp "$@"
