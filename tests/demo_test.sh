#!/usr/bin/env bash
# scripts/demo.sh on the built programs, with cmake and the package check
# stubbed out: a second run keeps the last run's files, --clean starts from
# the example settings, and options beginning with -- reach the simulator.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# A tree of its own: the scripts, and build/ holding the built programs.
repo=$work/repo
mkdir -p "$repo/scripts" "$repo/build/shell" "$repo/build/setup" "$repo/build/tools" "$work/bin"
cp "$source_dir/scripts/demo.sh" "$source_dir/scripts/packages.sh" \
  "$source_dir/scripts/example-PiepOmat.CFG" "$repo/scripts/"
cp "$build_dir/shell/PiepOmat" "$repo/build/shell/"
cp "$build_dir/setup/PO-CFG" "$repo/build/setup/"
cp "$build_dir/tools/piepomat-modem" "$repo/build/tools/"
printf '#!/bin/bash\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
: >"$work/no-packages.txt"
demo=$work/demo

# run ARGS...: sets rc and out.  No standard input: the dialler's menu ends
# as at Ctrl-Break once it has nothing more to read.
run() {
  out=$(cd "$repo" && PATH="$work/bin:$PATH" PACKAGES_FILE="$work/no-packages.txt" DEMO_DIR="$demo" \
    timeout 60 bash scripts/demo.sh "$@" </dev/null 2>&1)
  rc=$?
}

case="first run: the example settings"
run
[[ -f $demo/PiepOmat.CFG ]] || fail "no settings written: $out"
cmp -s "$demo/PiepOmat.CFG" "$repo/scripts/example-PiepOmat.CFG" || fail "settings differ from the example"
[[ -x $demo/PiepOmat && -x $demo/PO-CFG ]] || fail "programs not copied"

case="second run: the last run's files stay"
printf 'COMPORT=1\r\nCOMBAUD=2400\r\nS_WARTE=123\r\n' >"$demo/PIEPOMAT.CFG"
rm -f "$demo/PiepOmat.CFG"
printf 'old phone book' >"$demo/TELEBUCH.DAT"
printf 'old log\r\n' >"$demo/PIEPOMAT.LOG"
printf 'kept\n' >"$demo/notes.txt"
run
[[ $(<"$demo/PIEPOMAT.CFG") == *S_WARTE=123* ]] || fail "the saved settings were replaced"
[[ -f $demo/TELEBUCH.DAT && -f $demo/PIEPOMAT.LOG ]] || fail "phone book or log gone"
[[ ! -e $demo/PiepOmat.CFG ]] || fail "example settings written beside the saved ones"

case="--clean: the example settings, no phone book, no old logs; other files stay"
run --clean
[[ ! -e $demo/PIEPOMAT.CFG ]] || fail "the saved settings are still there"
cmp -s "$demo/PiepOmat.CFG" "$repo/scripts/example-PiepOmat.CFG" || fail "not the example settings"
[[ $(cat "$demo"/TELEBUCH.DAT "$demo"/telebuch.dat 2>/dev/null) != *"old phone book"* ]] ||
  fail "the old phone book is still there"
[[ $(cat "$demo/PIEPOMAT.LOG" 2>/dev/null) != *"old log"* ]] || fail "the old call log is still there"
[[ -f $demo/notes.txt ]] || fail "a file of the user's was removed"

case="a simulator option: --answer=busy makes the command-line call fail"
run --answer=busy /S1234567 /N42
[[ $rc == 1 ]] || fail "exit code $rc, wanted 1: $out"
grep -q "> BUSY" "$demo/modem.log" || fail "the simulator did not answer BUSY: $(cat "$demo/modem.log")"

case="a simulator option it does not know: said, and the dialler not started"
run --answer=nonsense
[[ $rc != 0 ]] || fail "exit code 0"
[[ $out == *"--answer"* && $out == *"did not start"* ]] || fail "message: '$out'"

case="--help: usage, nothing built or started"
run --help
[[ $rc == 0 && $out == *"--clean"* && $out == *"--answer=busy"* ]] || fail "rc $rc, '$out'"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
