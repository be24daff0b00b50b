#!/usr/bin/env bash
# Installs the missing packages, builds the programs and starts the dialler
# in the folder demo/ (DEMO_DIR) against the bundled modem simulator, linked
# there as COM1.  The simulator's log of every command line and of every
# message or booking it took is written to demo/modem.log.
#
# The folder is kept from one run to the next, as an installation keeps its
# files: the settings written with PO-CFG, the phone book, the call log and
# the simulator's log stay.  --clean removes them first, so the run starts
# from the example settings with an empty phone book.
#
#   bash scripts/demo.sh [--clean] [SIMULATOR OPTIONS] [PIEPOMAT ARGUMENTS]
#
# Arguments beginning with -- other than --clean and --help go to the
# simulator (piepomat-modem --help lists them: --answer=busy,
# --answer=silent, --answer=no-answer, ...); the rest go to PiepOmat
# (/S1234567 /N42 sends one message from the command line).
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: bash scripts/demo.sh [--clean] [SIMULATOR OPTIONS] [PIEPOMAT ARGUMENTS]

Starts PiepOmat in the folder demo/ (or $DEMO_DIR) against the modem
simulator.  The settings, phone book and logs of the last run are kept.

  --clean   remove the folder's settings, phone book, logs and printed list
            first: start from the example settings with an empty phone book
  --help    this text
  --...     any other option goes to piepomat-modem, e.g. --answer=busy,
            --answer=silent, --answer=no-answer, --answer-delay-ms=N
            (build/tools/piepomat-modem --help lists them all)
TEXT
}

clean=no
modem_options=()
program_args=()
for arg in "$@"; do
  case $arg in
    --clean) clean=yes ;;
    --help | -h)
      usage
      exit 0
      ;;
    --*) modem_options+=("$arg") ;;
    *) program_args+=("$arg") ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target PiepOmat PO-CFG piepomat-modem
demo=${DEMO_DIR:-demo}
mkdir -p "$demo"
if [[ $clean == yes ]]; then
  # Only the files the programs and the simulator write there (names in
  # any letter case, as the programs find them): DEMO_DIR may be a folder
  # that holds other things too.
  for name in piepomat.cfg telebuch.dat piepomat.log error.log modem.log liste.txt; do
    find "$demo" -maxdepth 1 -type f -iname "$name" -delete
  done
fi
cp build/shell/PiepOmat build/setup/PO-CFG "$demo"/
if [ ! -e "$demo/PiepOmat.CFG" ] && [ ! -e "$demo/PIEPOMAT.CFG" ]; then
  cp scripts/example-PiepOmat.CFG "$demo/PiepOmat.CFG"
  chmod 600 "$demo/PiepOmat.CFG"
fi
rm -f "$demo/COM1"
build/tools/piepomat-modem --quiet --log="$demo/modem.log" ${modem_options[@]+"${modem_options[@]}"} "$demo/COM1" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -L "$demo/COM1" ] && break; sleep 0.1; done
if [ ! -L "$demo/COM1" ]; then
  echo "demo.sh: the modem simulator did not start (options: ${modem_options[*]-})" >&2
  exit 1
fi
cd "$demo"
./PiepOmat ${program_args[@]+"${program_args[@]}"}
