#!/usr/bin/env bash
# Runs every fuzz target of a FSV_FUZZ build side by side for a while:
#   bash fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Each target starts from a copy of its seeds in fuzz/corpus/<target> (new
# inputs stay in BUILD_DIR/fuzz-work, the tree is not written). Exits non-zero
# when a target finds a crash, a leak, a sanitizer report or an input slower
# than 25 seconds; the input is kept in BUILD_DIR/fuzz-work/<target>/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"; seconds="$2"; shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(picture zip game_shaders game_archive shader_analysis)
work="$build/fuzz-work"
mkdir -p "$work"
pids=()
for t in "${targets[@]}"; do
  exe="$build/bin/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz: $exe is missing (build the fuzz_targets target with FSV_FUZZ=ON)"; exit 1; }
  rm -rf "$work/$t"; mkdir -p "$work/$t/corpus"
  cp "$here/corpus/$t"/* "$work/$t/corpus/"
  "$exe" "$work/$t/corpus" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$work/$t/" >"$work/$t/log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz $t: $(grep -E '^stat::number_of_executed_units' "$work/$t/log" | awk '{print $2}') runs," \
         "$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$work/$t/log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')," \
         "no fault"
  else
    failed=1
    echo "fuzz $t: FAULT — $(ls "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-* 2>/dev/null | head -1)"
    tail -40 "$work/$t/log"
  fi
done
exit $failed
