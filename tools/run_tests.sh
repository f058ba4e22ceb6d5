#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing, configures,
# builds with Ninja, runs CTest under a virtual X display with Mesa's software
# Vulkan driver; then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the suites that run threads against each
# other built with ThreadSanitizer.
#
#   FSV_SKIP_SANITIZE=1  only the first build
#   FSV_WERROR=ON        compiler warnings are errors (CI sets it)
#   FSV_DETECT_LEAKS=0   no leak detection in the AddressSanitizer run
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/install_deps.sh

jobs="$(nproc)"
werror="${FSV_WERROR:-OFF}"
export VK_ICD_FILENAMES="${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd*.json 2>/dev/null | head -n1)}"
if [ -z "$VK_ICD_FILENAMES" ]; then
  echo "run_tests: Mesa's software Vulkan driver (mesa-vulkan-drivers) is not installed" >&2
  exit 1
fi
export LIBGL_ALWAYS_SOFTWARE=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths below the checkout are hashed relative to it and the build folder is
# left out of the hash, so that a fresh clone anywhere reuses what any other
# checkout compiled (a reused object's debug information names the folder it
# was first built in). Sources whose flags carry the checkout's own path (the
# tests' FSV_SOURCE_DIR and FSV_BINARY_DIR) are compiled again.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
supp="$here/tools/sanitizers"

started=$SECONDS
stage() { echo "run_tests: $1 after $((SECONDS - started)) s"; }

# The test programs whose tests start threads of the program under test (the
# command and record queues, the renderer's own thread, capture, the mods, the
# update check, extraction and installs, the launcher's art and font workers,
# the main program's start-up with its renderer, the HTTP transport's library
# held by overlapping exchanges): after CTest ran their tests
# one to a process, each runs whole in one process, three times over, so that
# a test that leans on what an earlier one left, or a thread still running when
# the program's statics are destroyed, fails here too. NAME:1 runs once: those
# programs' log lines that come once a run are checked by their tests.
whole_suites=(nxr_tests_queue fsv_tests_mods launcher_updates_tests_feed content_tests_extraction
  launcher_tests_install_page launcher_tests_ui nxr_tests_draw_threads launcher_updates_tests_http
  launcher_updates_tests_install os_tests_updates_os nxr_tests_capture:1 nxr_tests_renderer:1 nxr_tests_frames:1 fsv_tests_app:1)

# run_suite DIR TARGET CMAKE-ARGS...: configures DIR, builds TARGET, runs its tests.
run_suite() {
  local dir="$1" target="$2"; shift 2
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DFSV_WERROR="$werror" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs" --target "$target"
  stage "$dir built"
  # One virtual display for the whole run; tests that open windows share it.
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
  stage "$dir tested"
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    python3 tools/run_whole.py "$dir" --jobs "$jobs" --repeat 3 --present-only --only "${whole_suites[@]}"
  stage "$dir thread suites run whole"
}

run_suite build all -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${FSV_SKIP_SANITIZE:-0}" != 1 ]; then
  # A leak fails the test that made it; the system libraries' own are named
  # in lsan.supp (the build keeps those libraries loaded until exit so that
  # their leaks can be named: tools/sanitizers/keep_system_libraries.cc; the
  # options every sanitized program takes are in default_options.cc).
  export ASAN_OPTIONS="detect_leaks=${FSV_DETECT_LEAKS:-1}:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite build-asan all -DCMAKE_BUILD_TYPE=Debug -DFSV_SANITIZE=ON -DFSV_BENCH=OFF
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
  run_suite build-tsan fsv_thread_suites -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSV_TSAN=ON -DFSV_BENCH=OFF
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
  stage "build-fuzz run"
fi
