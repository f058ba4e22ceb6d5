#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing, configures,
# builds with Ninja, runs CTest under a virtual X display with Mesa's software
# Vulkan driver, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (skipped with FSV_SKIP_SANITIZE=1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/install_deps.sh

jobs="$(nproc)"
export VK_ICD_FILENAMES="${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd*.json 2>/dev/null | head -n1)}"
export LIBGL_ALWAYS_SOFTWARE=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  # One virtual display for the whole run; tests that open windows share it.
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

mkdir -p build
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${FSV_SKIP_SANITIZE:-0}" != 1 ]; then
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DFSV_SANITIZE=ON -DFSV_BENCH=OFF
fi

# Fuzz targets of the readers of files from outside (pictures, zip archives,
# the game's shader files and archives): built with clang, ASan and UBSan into
# build-fuzz, each run for a short while from its seeds (skipped with
# FSV_SKIP_FUZZ=1; FSV_FUZZ_SECONDS sets the time).
if [ "${FSV_SKIP_FUZZ:-0}" != 1 ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFSV_SANITIZE=ON -DFSV_FUZZ=ON -DFSV_BENCH=OFF >build-fuzz.configure.log 2>&1 ||
    { cat build-fuzz.configure.log; exit 1; }
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
  bash fuzz/run.sh build-fuzz "${FSV_FUZZ_SECONDS:-20}"
fi
