#!/usr/bin/env bash
# A site on one host: a PostgreSQL server of its own (initdb into
# gateway-site-demo/pg, listening only on a Unix socket there) and two
# gateways on its one queue, each with a modem simulator of its own (COM1
# and COM2), with SNPP on 127.0.0.1:4444 and 127.0.0.1:4445.  Their log
# lines go to the terminal, marked gw1 and gw2.  Ctrl-C, or closing the
# terminal, ends it all.
#
# The server runs as the user who runs this (as nobody when that is root:
# PostgreSQL refuses root).  Its socket folder is that user's alone (mode
# 0700), so the local connections it trusts are that user's (and root's).
# The gateways connect as the role "piepomat", which owns the database
# "paging" and is no superuser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target piepomat-gateway piepomat-modem
demo=$(realpath -m "${DEMO_DIR:-gateway-site-demo}")
bin=${PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -x "$bin/initdb" ] || { echo "no PostgreSQL server programs (Debian package postgresql)" >&2; exit 69; }
mkdir -p "$demo"
# Put in place by a rename: the calls of a gateway killed a moment ago
# may still be running the old file, which cannot be written over.
cp build/gateway/piepomat-gateway "$demo/.piepomat-gateway.new"
mv -f "$demo/.piepomat-gateway.new" "$demo/piepomat-gateway"
if [ ! -e "$demo/PiepOmat.CFG" ] && [ ! -e "$demo/PIEPOMAT.CFG" ]; then
  sed 's/^S_WARTE=.*/S_WARTE=2/' scripts/example-PiepOmat.CFG >"$demo/PiepOmat.CFG"
  chmod 600 "$demo/PiepOmat.CFG"
fi

pg=$demo/pg
as_server=()
if [ "$(id -u)" = 0 ]; then as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
if [ ! -e "$pg/data/PG_VERSION" ]; then
  mkdir -p "$pg"
  chmod 700 "$pg"
  [ "$(id -u)" = 0 ] && chown nobody:nogroup "$pg"
  "${as_server[@]}" "$bin/initdb" --pgdata="$pg/data" --username=postgres --auth=trust --encoding=UTF8 \
    --locale=C --no-instructions >"$pg/initdb.log"
  cat >>"$pg/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$pg'
CONF
fi
"${as_server[@]}" "$bin/pg_ctl" --pgdata="$pg/data" --log="$pg/server.log" --wait start >/dev/null

pids=()
cleanup() {
  # Once: a closed terminal sends its hang-up more than once, and a
  # second one must not cut the cleaning up short.
  trap - EXIT
  trap '' INT TERM HUP
  # The gateways first: they hang up a call while the modem is still there.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "${as_server[@]}" "$bin/pg_ctl" --pgdata="$pg/data" --mode=fast --wait stop >/dev/null || true
}
# Closing the terminal ends the site as Ctrl-C does: a gateway takes a
# SIGHUP as "read the settings again", and the server runs on by itself.
trap cleanup EXIT INT TERM HUP

# The gateway's role and database, made once (the statements of the
# README's part on a site).
psql() { command psql -X -q -v ON_ERROR_STOP=1 -h "$pg" -U postgres "$@"; }
if [ -z "$(psql -d postgres -tAc "SELECT 1 FROM pg_roles WHERE rolname = 'piepomat'")" ]; then
  psql -d postgres -c "CREATE ROLE piepomat LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE" \
    -c "CREATE DATABASE paging OWNER piepomat"
fi
queue="postgresql:///paging?host=$pg&user=piepomat"

for com in COM1 COM2; do
  rm -f "$demo/$com"
  build/tools/piepomat-modem --quiet --pause-ms=500 --log="$demo/$com.log" "$demo/$com" &
  pids+=($!)
  for _ in $(seq 50); do [ -L "$demo/$com" ] && break; sleep 0.1; done
done
for n in 1 2; do
  (cd "$demo" && exec ./piepomat-gateway --queue "$queue" serve --modem "COM$n" --listen "127.0.0.1:444$((n + 3))" \
     --lease 10 "$@" 2> >(sed -u "s/^/gw$n /" >&2)) &
  pids+=($!)
done
echo "gw1 is process ${pids[2]}, gw2 ${pids[3]}. In another terminal:"
echo "  sendpage -h 127.0.0.1:4444 -p 1234567 4711     # to gw1; 4445 is gw2"
echo "  $demo/piepomat-gateway --queue '$queue' status"
echo "Ctrl-C (or closing this terminal) ends the gateways, the simulators and PostgreSQL."
wait
