#!/usr/bin/env bash
# The benchmarks' command lines, as users of benchmarks expect: --help
# prints the usage and ends before anything is measured, an unknown
# argument is refused, and a run filtered to one benchmark prints only the
# figures of what ran.
#   arguments_test.sh BENCH_DIR
set -uo pipefail
bench=$1
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

for program in idle_bench render_bench startup_bench modem_memory_bench end_signal_bench; do
  [[ -x $bench/$program ]] || continue
  case="$program --help"
  out=$(timeout 20 "$bench/$program" --help 2>&1)
  rc=$?
  [[ $rc == 0 && $out == Usage:* ]] || fail "rc $rc: '$out'"
  case="$program with an argument it does not know"
  out=$(timeout 20 "$bench/$program" --sekunden=5 2>&1)
  rc=$?
  [[ $rc == 2 && $out == *"unknown argument '--sekunden=5'"* ]] || fail "rc $rc: '$out'"
done

case="idle_bench --seconds without a number"
out=$(timeout 20 "$bench/idle_bench" --seconds=x 2>&1)
[[ $? == 2 ]] || fail "'$out'"

if [[ -x $bench/call_cpu_bench ]]; then
  case="call_cpu_bench filtered to one benchmark"
  out=$(timeout 120 "$bench/call_cpu_bench" --benchmark_filter='^BM_CommandBytePause' 2>&1)
  rc=$?
  [[ $rc == 0 ]] || fail "rc $rc: '$out'"
  [[ $out == *"pause after a command byte:"* ]] || fail "its figure is missing: '$out'"
  for other in "WaitSeconds(1) ends" "whole PiepOmat" "broadcast:" "in process" "busy-port"; do
    [[ $out != *"$other"* ]] || fail "prints '$other' of a benchmark that did not run: '$out'"
  done
fi

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
