#!/usr/bin/env bash
# Installs the missing packages, builds the programs and starts the dialler
# in a fresh folder against the bundled modem simulator, linked there as
# COM1.  The simulator's log of every command line and of every message or
# booking it took is written to demo/modem.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target PiepOmat PO-CFG piepomat-modem
demo=${DEMO_DIR:-demo}
mkdir -p "$demo"
cp build/shell/PiepOmat build/setup/PO-CFG "$demo"/
if [ ! -e "$demo/PiepOmat.CFG" ] && [ ! -e "$demo/PIEPOMAT.CFG" ]; then
  cp scripts/example-PiepOmat.CFG "$demo/PiepOmat.CFG"
  chmod 600 "$demo/PiepOmat.CFG"
fi
rm -f "$demo/COM1"
build/tools/piepomat-modem --quiet --log="$demo/modem.log" "$demo/COM1" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -L "$demo/COM1" ] && break; sleep 0.1; done
cd "$demo"
./PiepOmat "$@"
