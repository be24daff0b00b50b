#!/usr/bin/env bash
# Builds the gateway and the modem simulator and starts the gateway in the
# foreground in a fresh folder against two simulators, linked there as COM1
# and COM2, with SNPP on 127.0.0.1:4444 (444 needs root or the socket unit).
# The simulators' logs of every command line and message they took are
# written to gateway-demo/COM1.log and COM2.log.  Ctrl-C, or closing the
# terminal, ends it all.
#
# A phone book with the entries "Müller" (7654321) and "Meier" (1112223) is
# written when the folder has none, so pages can name a pager.  Options
# for one simulator go in COM1_OPTIONS or COM2_OPTIONS, to try a modem that
# answers otherwise:
#
#   COM2_OPTIONS="--answer=busy --answer-calls=3" bash scripts/gateway-demo.sh
#
# Arguments go to `piepomat-gateway serve` (e.g. --retry-busy=20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target piepomat-gateway piepomat-modem
demo=${DEMO_DIR:-gateway-demo}
port=${SNPP_PORT:-4444}
mkdir -p "$demo"
# Put in place by a rename: the calls of a gateway killed a moment ago
# may still be running the old file, which cannot be written over.
cp build/gateway/piepomat-gateway "$demo/.piepomat-gateway.new"
mv -f "$demo/.piepomat-gateway.new" "$demo/piepomat-gateway"
if [ ! -e "$demo/PiepOmat.CFG" ] && [ ! -e "$demo/PIEPOMAT.CFG" ]; then
  sed 's/^S_WARTE=.*/S_WARTE=2/' scripts/example-PiepOmat.CFG >"$demo/PiepOmat.CFG"
  chmod 600 "$demo/PiepOmat.CFG"
fi
# telebuch.dat: 45-byte records, a counted text of 20, 7 and 15 characters
# each, the name in code page 437 (\x81 is ü).
record() {
  local name=$1 number=$2 message=$3
  printf "\\x$(printf %02x ${#name})"; printf '%s' "$name"; printf '%*s' $((20 - ${#name})) ''
  printf "\\x$(printf %02x ${#number})"; printf '%s' "$number"; printf '%*s' $((7 - ${#number})) ''
  printf "\\x$(printf %02x ${#message})"; printf '%s' "$message"; printf '%*s' $((15 - ${#message})) ''
}
if ! ls "$demo" | grep -qi '^telebuch\.dat$'; then
  { record "$(printf 'M\x81ller')" 7654321 123; record Meier 1112223 42; } >"$demo/telebuch.dat"
fi
sims=()
serve=
cleanup() {
  # Once: a closed terminal sends its hang-up more than once, and a
  # second one must not cut the cleaning up short.
  trap - EXIT
  trap '' INT TERM HUP
  # The gateway first: it hangs up a call while the modem is still there.
  if [ -n "$serve" ]; then
    kill "$serve" 2>/dev/null || true
    wait "$serve" 2>/dev/null || true
  fi
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
# Closing the terminal ends the demo as Ctrl-C does.  The gateway itself
# takes a SIGHUP as "read the settings again" and would stay behind with
# its port and without its modems.
trap cleanup EXIT INT TERM HUP
for com in COM1 COM2; do
  rm -f "$demo/$com"
  options_name="${com}_OPTIONS"
  # shellcheck disable=SC2086  # the options are words the user gave
  build/tools/piepomat-modem --quiet --pause-ms=500 --log="$demo/$com.log" ${!options_name:-} "$demo/$com" &
  sims+=($!)
  for _ in $(seq 50); do [ -L "$demo/$com" ] && break; sleep 0.1; done
done
echo "In another terminal:"
echo "  $demo/piepomat-gateway submit 1234567 4711"
echo "  $demo/piepomat-gateway status"
echo "  sendpage -h 127.0.0.1:$port -p 1234567 4711"
echo "  sendpage -h 127.0.0.1:$port -p Müller 123"
cd "$demo"
./piepomat-gateway serve --modem COM1 --modem COM2 --listen "127.0.0.1:$port" "$@" &
serve=$!
wait "$serve"
