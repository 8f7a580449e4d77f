#!/usr/bin/env bash
# Builds the interface, then the C++ programs (the shell stores the built interface inside itself).
set -euo pipefail
cd "$(dirname "$0")/.."
npm run --silent build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMORA_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
