#!/usr/bin/env bash
# Builds the gateway and the modem simulator and starts the gateway in the
# foreground in a fresh folder against two simulators, linked there as COM1
# and COM2, with SNPP on 127.0.0.1:4444 (444 needs root or the socket unit).
# The simulators' logs of every command line and message they took are
# written to gateway-demo/COM1.log and COM2.log.  Ctrl-C ends it all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target piepomat-gateway piepomat-modem
demo=${DEMO_DIR:-gateway-demo}
port=${SNPP_PORT:-4444}
mkdir -p "$demo"
cp build/gateway/piepomat-gateway "$demo"/
if [ ! -e "$demo/PiepOmat.CFG" ] && [ ! -e "$demo/PIEPOMAT.CFG" ]; then
  sed 's/^S_WARTE=.*/S_WARTE=2/' scripts/example-PiepOmat.CFG >"$demo/PiepOmat.CFG"
  chmod 600 "$demo/PiepOmat.CFG"
fi
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
for com in COM1 COM2; do
  rm -f "$demo/$com"
  build/tools/piepomat-modem --quiet --pause-ms=500 --log="$demo/$com.log" "$demo/$com" &
  sims+=($!)
  for _ in $(seq 50); do [ -L "$demo/$com" ] && break; sleep 0.1; done
done
echo "In another terminal:"
echo "  $demo/piepomat-gateway submit 1234567 4711"
echo "  $demo/piepomat-gateway status"
echo "  sendpage -h 127.0.0.1:$port -p 1234567 4711"
cd "$demo"
./piepomat-gateway serve --modem COM1 --modem COM2 --listen "127.0.0.1:$port" "$@"
