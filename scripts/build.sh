#!/usr/bin/env bash
# Builds the interface, then the C++ programs (the shell stores the built interface inside itself).
set -euo pipefail
cd "$(dirname "$0")/.."
# A fresh clone has no node_modules yet; install from the lock rather than fail on "vite: not found".
[ -x node_modules/.bin/vite ] || bash scripts/deps.sh
npm run --silent build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMORA_CMAKE_ARGS:-} >/dev/null
# One compile job per 1.5 GiB of free memory, at most one per core: several builds may share the machine.
if [ -z "${VELMORA_JOBS:-}" ]; then
  mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  VELMORA_JOBS=$(( mem_kib / 1572864 ))
  [ "$VELMORA_JOBS" -gt "$(nproc)" ] && VELMORA_JOBS=$(nproc)
  [ "$VELMORA_JOBS" -lt 1 ] && VELMORA_JOBS=1
fi
cmake --build build -j"$VELMORA_JOBS"
