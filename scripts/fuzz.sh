#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs
# each one for a while on a copy of its seed corpus and its regression
# inputs.  Fails when a regression input or the fuzzing finds a crash, a
# hang, a leak or a sanitizer report.
#
#   bash scripts/fuzz.sh [seconds]     seconds per target, default 30
#
# FUZZ_JOBS sets how many targets run at the same time (default 4, at most
# the number of cores).  The repository's corpus is never written to: new
# inputs and crash files stay in a temporary directory, which is kept (and
# named) when something failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: bash scripts/fuzz.sh [seconds]" >&2
  exit 2
fi

cores="$(nproc 2>/dev/null || echo 2)"
jobs="${FUZZ_JOBS:-4}"
[ "$jobs" -gt "$cores" ] && jobs="$cores"
[ "$jobs" -lt 1 ] && jobs=1

echo "== building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

targets=()
for src in fuzz/*_fuzz.cpp; do
  name="$(basename "$src" _fuzz.cpp)"
  targets+=("$name")
done

# Temporary files of the targets' virtual machines go to memory where it can.
base="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work="$(mktemp -d "$base/piepomat-fuzz.XXXXXX")"
keep_work=0
cleanup() { [ "$keep_work" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target: its regression inputs first, then fuzzing on a copy of
# corpus + regressions.  Writes <work>/<name>/result (ok or failed).
run_target() {
  local name="$1" bin="build-fuzz/fuzz/${1}_fuzz" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/tmp"
  local log="$dir/log.txt"
  if [ ! -x "$bin" ]; then
    echo "missing executable $bin" >"$log"
    echo failed >"$dir/result"
    return
  fi
  cp fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null || true
  local regressions=()
  if [ -d "fuzz/regressions/$name" ]; then
    for f in fuzz/regressions/"$name"/*; do
      [ -f "$f" ] && regressions+=("$f") && cp "$f" "$dir/corpus/"
    done
  fi
  if [ "${#regressions[@]}" -gt 0 ]; then
    if ! TMPDIR="$dir/tmp" "$bin" -timeout=25 "${regressions[@]}" >"$dir/replay.txt" 2>&1; then
      cat "$dir/replay.txt" >"$log"
      echo "regression input crashed" >>"$log"
      echo failed >"$dir/result"
      return
    fi
  fi
  if TMPDIR="$dir/tmp" "$bin" "$dir/corpus" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" >"$log" 2>&1; then
    echo ok >"$dir/result"
  else
    echo failed >"$dir/result"
  fi
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

passed=0
failed=0
for name in "${targets[@]}"; do
  dir="$work/$name"
  result="$(cat "$dir/result" 2>/dev/null || echo failed)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" 2>/dev/null | tail -1 || true)"
  cov="$( (grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log.txt" 2>/dev/null || true) | tail -1)"
  if [ "$result" = ok ]; then
    passed=$((passed + 1))
    printf '%-12s ok      %s executions, %s\n' "$name" "${execs:-?}" "${cov:-no coverage line}"
  else
    failed=$((failed + 1))
    keep_work=1
    printf '%-12s FAILED  see %s\n' "$name" "$dir/log.txt"
    grep -E 'ERROR|SUMMARY|_fuzz: |runtime error|Test unit written|missing|regression' "$dir/log.txt" | head -20 || true
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
