#!/usr/bin/env bash
# cmake --install into a folder of its own, and a message sent from there by
# the installed dialler through the installed simulator, started from
# another folder: the installation finds its settings beside itself.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake_exe=$1
build=$2
work=$(mktemp -d)
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

inst="$work/installed here"
"$cmake_exe" --install "$build" --prefix "$inst" >/dev/null
for program in PiepOmat PO-CFG piepomat-modem piepomat-gateway; do
  [[ -x $inst/$program && ! -L $inst/$program ]] || fail "$program not installed into $inst"
done

for unit in piepomat-gateway.service piepomat-gateway.socket piepomat-gateway.sysusers; do
  [[ -f $inst/systemd/$unit ]] || fail "$unit not installed into $inst/systemd"
done
grep -qF "ExecStart=$inst/piepomat-gateway --queue" "$inst/systemd/piepomat-gateway.service" ||
  fail "the service does not start the installed gateway: $(grep ExecStart "$inst/systemd/piepomat-gateway.service")"

printf 'COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=1\r\nA_WARTE=1\r\n' >"$inst/PiepOmat.CFG"
"$inst/piepomat-modem" --quiet --answer-delay-ms=0 --pause-ms=0 --log="$inst/modem.log" "$inst/COM1" &
sim=$!
for _ in $(seq 400); do [[ -L $inst/COM1 ]] && break; sleep 0.05; done
[[ -L $inst/COM1 ]] || fail "the installed simulator made no COM1"

mkdir "$work/elsewhere" "$work/locks"
cd "$work/elsewhere"
rc=0
# A lock folder of the test's own: the system's is shared with other runs
# and other users.
PIEPOMAT_LOCKDIR="$work/locks" timeout 120 "$inst/PiepOmat" /S1234567 /N42 </dev/null >out 2>&1 || rc=$?
[[ $rc == 0 ]] || fail "the installed PiepOmat ended with $rc: $(cat out)"
grep -q '\* Nachricht an 1234567: 42' "$inst/modem.log" || fail "no message in the simulator's log: $(cat "$inst/modem.log")"
grep -q 'Nachricht (42)' "$inst/PIEPOMAT.LOG" || fail "no log beside the installed dialler"
[[ -z $(ls -A "$work/elsewhere" | grep -v '^out$') ]] || fail "files made in the current folder: $(ls -A)"
echo "installed and sent"
