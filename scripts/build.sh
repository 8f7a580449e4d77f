#!/usr/bin/env bash
# Builds the interface, then the C++ programs (the shell stores the built interface inside itself).
set -euo pipefail
cd "$(dirname "$0")/.."
# A fresh clone has no node_modules yet; install from the lock rather than fail on "vite: not found".
[ -x node_modules/.bin/vite ] || bash scripts/deps.sh

# The interface: built again only when what it is built from changed (by content, not time), into a
# scratch folder, and copied into dist/ file by file where the bytes differ. The shell's asset packer
# and the three programs that link its output follow dist/'s file times, so a build with nothing
# changed stores and links nothing.
interface_inputs() {
  { find src -path src/shell -prune -o -path src/main -prune -o -type f -print0
    find brand fonts -type f -print0
    printf '%s\0' index.html vite.config.ts tsconfig.json package.json package-lock.json; } |
    LC_ALL=C sort -z | xargs -0 sha256sum
}
dist_contents() {
  [ -d dist ] && (cd dist && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
mkdir -p build
stamp=build/interface.stamp
if [ "$( { interface_inputs; dist_contents; } | sha256sum)" != "$(cat "$stamp" 2>/dev/null)" ]; then
  rm -f "$stamp"
  scratch=build/interface.next
  rm -rf "$scratch"
  node_modules/.bin/vite build --logLevel warn --outDir "$scratch" --emptyOutDir
  mkdir -p dist
  (cd "$scratch" && find . -type f -print0) | while IFS= read -r -d '' f; do
    cmp -s "$scratch/$f" "dist/$f" || { mkdir -p "$(dirname "dist/$f")"; cp "$scratch/$f" "dist/$f"; }
  done
  (cd dist && find . -type f -print0) | while IFS= read -r -d '' f; do [ -e "$scratch/$f" ] || rm -f "dist/$f"; done
  find dist -mindepth 1 -type d -empty -delete
  rm -rf "$scratch"
  { interface_inputs; dist_contents; } | sha256sum > "$stamp"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMORA_CMAKE_ARGS:-} >/dev/null
# One compile job per 1.5 GiB of free memory, at most one per core: several builds may share the machine.
if [ -z "${VELMORA_JOBS:-}" ]; then
  mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  VELMORA_JOBS=$(( mem_kib / 1572864 ))
  [ "$VELMORA_JOBS" -gt "$(nproc)" ] && VELMORA_JOBS=$(nproc)
  [ "$VELMORA_JOBS" -lt 1 ] && VELMORA_JOBS=1
fi
cmake --build build -j"$VELMORA_JOBS"
