#!/usr/bin/env bash
# Builds Kestivar and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTIVAR_BUILD_TESTS=OFF \
  -DKESTIVAR_BUILD_BENCH=OFF >/dev/null
ninja -C build-run kestivar
exec ./build-run/app/kestivar "$@"
