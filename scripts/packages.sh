#!/usr/bin/env bash
# Installs the packages of packages.txt that are missing, so that the build
# works on a fresh Debian machine: as root directly, otherwise through sudo,
# naming what it installs.  Says nothing when every package is there.
# Without root and sudo it names the missing packages and ends with 1.
#
#   PACKAGES_FILE  the list to check (default: packages.txt beside scripts/)
set -euo pipefail
list=${PACKAGES_FILE:-"$(dirname "$0")/../packages.txt"}

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "packages.sh: no dpkg-query (no Debian?): the packages of packages.txt are not checked" >&2
  exit 0
fi

wanted=()
while read -r name _; do
  [[ -z $name || $name == \#* ]] && continue
  wanted+=("$name")
done <"$list"

missing=()
for name in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [[ $status == *" installed" ]] || missing+=("$name")
done
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) == 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "They can only be installed as root or through sudo, and there is no sudo here." >&2
  echo "As root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing the missing packages${as_root:+ through sudo}: ${missing[*]}"
# No question may wait for an answer: CI runs without standard input.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
