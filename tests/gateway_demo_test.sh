#!/usr/bin/env bash
# scripts/gateway-demo.sh on the built programs, with cmake and the package
# check stubbed out: a page submitted goes out through a simulator, and
# closing the terminal (a hang-up of the demo's process group) or Ctrl-C
# ends the gateway and both simulators, so the SNPP port is free again.
#   gateway_demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
session=
sessions=()
finish() {
  for s in "${sessions[@]}"; do pkill -KILL -s "$s" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

repo=$work/repo
mkdir -p "$repo/scripts" "$repo/build/gateway" "$repo/build/tools" "$work/bin"
cp "$source_dir/scripts/gateway-demo.sh" "$source_dir/scripts/packages.sh" \
  "$source_dir/scripts/example-PiepOmat.CFG" "$repo/scripts/"
cp "$build_dir/gateway/piepomat-gateway" "$repo/build/gateway/"
cp "$build_dir/tools/piepomat-modem" "$repo/build/tools/"
printf '#!/bin/bash\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
: >"$work/no-packages.txt"
demo=$work/gateway-demo

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 20000))
while listening "$port"; do port=$((port + 1)); done

# start: the demo in a session of its own, as in a terminal of its own;
# Ctrl-C's SIGINT is not ignored there as it is for a background job.
start() {
  (cd "$repo" && PATH="$work/bin:$PATH" PACKAGES_FILE="$work/no-packages.txt" DEMO_DIR="$demo" \
    SNPP_PORT="$port" exec setsid env --default-signal=INT bash scripts/gateway-demo.sh \
    --retry-busy=5 >"$work/out" 2>&1) &
  session=$!
  sessions+=("$session")
  for _ in $(seq 300); do
    grep -q "piepomat-gateway: serving" "$work/out" && listening "$port" && return 0
    sleep 0.1
  done
  fail "the gateway did not start: $(cat "$work/out")"
  return 1
}

# ends SIGNAL: the signal to the demo's process group, then everything of
# the session is to be gone within 10 s, and the port free.
ends() {
  kill "-$1" -- "-$session"
  for _ in $(seq 100); do
    pgrep -s "$session" >/dev/null || break
    sleep 0.1
  done
  local left
  left=$(pgrep -a -s "$session")
  [[ -z $left ]] || fail "still running after SIG$1: $left"
  listening "$port" && fail "port $port still taken after SIG$1"
  wait "$session" 2>/dev/null
}

case="a page submitted goes out, and closing the terminal ends it all"
if start; then
  "$demo/piepomat-gateway" submit 1234567 4711 >/dev/null 2>&1 || fail "submit refused"
  for _ in $(seq 300); do
    cat "$demo"/COM*.log 2>/dev/null | grep -q "Nachricht an 1234567: 4711" && break
    sleep 0.1
  done
  cat "$demo"/COM*.log 2>/dev/null | grep -q "Nachricht an 1234567: 4711" ||
    fail "the page did not reach a simulator: $(cat "$demo"/COM*.log 2>/dev/null)"
  ends HUP
fi

case="Ctrl-C ends it all"
if start; then ends INT; fi

case="a second start after the hang-up has the port"
if start; then ends TERM; fi

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
