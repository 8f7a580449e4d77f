#!/usr/bin/env bash
# Builds the benchmark programs, which a plain build leaves out: turns VELMORA_BUILD_BENCH on in the
# build folder (default build) and builds everything there. The bench/ scripts that run them call it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${VELMORA_JOBS:-3}" >/dev/null
