#!/usr/bin/env bash
# Checks that the design notes still name what the tree has: every path in
# backticks (pc/pc.cpp, fuzz/*_fuzz.cpp) exists, and every code name
# in backticks (Driver::SendByte, KeyPressed, po_serial) occurs as a word in
# a source, CMake or script file.  A rename that leaves the notes behind
# fails here, with the stale names listed.
#
#   bash scripts/check_docs.sh [FILE.md ...]   default: docs/ARCHITECTURE.md tests/README.md
set -euo pipefail
cd "$(dirname "$0")/.."

files=("$@")
[ "${#files[@]}" -eq 0 ] && files=(docs/ARCHITECTURE.md tests/README.md)

# Where names are looked for: everything but the notes themselves and the
# build folders.
sources() {
  find . \( -name '.git' -o -name 'build*' -o -name 'demo' \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.cmake' -o -name 'CMakeLists.txt' \
       -o -name 'CMakePresets.json' -o -name '*.sh' -o -name 'run' \) -print
}
mapfile -t source_files < <(sources)

stale=0
for doc in "${files[@]}"; do
  if [ ! -f "$doc" ]; then
    echo "$doc: missing"
    stale=$((stale + 1))
    continue
  fi
  # Inline code spans, a span broken over two lines joined again.
  while IFS= read -r token; do
    [ -z "$token" ] && continue
    case "$token" in /*|build*) continue ;; esac  # outside the tree, build output
    if [[ "$token" == *'('* && "$token" != *'<'* ]]; then
      # A call as written in code: each function named in it.
      while IFS= read -r called; do
        if ! grep -qwF -- "$called" "${source_files[@]}"; then
          echo "$doc: no code name $called (in $token)"
          stale=$((stale + 1))
        fi
      done < <(perl -ne 'while (/((?:[A-Za-z_]\w*::)*)([A-Za-z_]\w{2,})\(/g) { print "$2\n" unless $1 =~ /^std::/ }' <<<"$token")
      continue
    fi
    # Placeholders, commands and settings are no names.
    case "$token" in
      *'<'*|*' '*|*'='*|*'"'*|*"'"*|std::*) continue ;;
    esac
    if [[ "$token" == */* ]]; then
      # shellcheck disable=SC2086
      if ! compgen -G "${token%/}" >/dev/null; then
        echo "$doc: no file $token"
        stale=$((stale + 1))
      fi
      continue
    fi
    if [[ "$token" =~ ^[A-Za-z0-9_*]+\.(cpp|h|cmake|sh|md|json|txt)$ ]]; then
      # A file named without its folder: anywhere in the tree, or a system
      # header that a source includes.
      if [ -z "$(find . \( -name '.git' -o -name 'build*' \) -prune -o -name "$token" -print -quit)" ] &&
         ! grep -qF -- "<$token>" "${source_files[@]}"; then
        echo "$doc: no file $token"
        stale=$((stale + 1))
      fi
      continue
    fi
    name="${token##*::}"         # Pc::Impl::BiosSerial -> BiosSerial
    [[ "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || continue
    [ "${#name}" -lt 3 ] && continue
    if ! grep -qwF -- "$name" "${source_files[@]}"; then
      echo "$doc: no code name $token"
      stale=$((stale + 1))
    fi
  done < <(perl -0777 -ne 's/\n\s*/ /g; while (/`([^`]+)`/g) { print "$1\n" }' "$doc")
done

if [ "$stale" -gt 0 ]; then
  echo "check_docs: $stale stale names"
  exit 1
fi
