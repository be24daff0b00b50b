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

# Every goal a benchmark prints is said to be met or missed (the quick
# ones; the others print their goals the same way).
for program in startup_bench end_signal_bench modem_memory_bench render_bench; do
  [[ -x $bench/$program ]] || continue
  case="$program says met or missed for each goal"
  out=$(timeout 120 "$bench/$program" 2>&1)
  goals=$(grep 'goal' <<<"$out" | grep -c -v 'no goal')
  judged=$(grep 'goal' <<<"$out" | grep -v 'no goal' | grep -c -E ': (met|missed)\)')
  [[ $goals -gt 0 && $goals == "$judged" ]] || fail "$judged of $goals goals judged: '$out'"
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
  [[ $out =~ "pause after a command byte:"[^$'\n']*": "(met|missed)")" ]] || fail "its goal is not judged: '$out'"
  for other in "WaitSeconds(1) ends" "whole PiepOmat" "broadcast:" "in process" "busy-port"; do
    [[ $out != *"$other"* ]] || fail "prints '$other' of a benchmark that did not run: '$out'"
  done
fi

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
