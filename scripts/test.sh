#!/usr/bin/env bash
# Installs the missing packages, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default
