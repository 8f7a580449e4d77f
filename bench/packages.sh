#!/usr/bin/env bash
# The two Debian packages: size as a file and as installed, what takes the room, and the wall time of
# cpack over programs already built (RUNS times, default 3). Figures go to bench/results/packages.txt.
# VELMORA_BUILD_DIR (default build) is a build folder with the shell; the two programs are built
# there first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${VELMORA_BUILD_DIR:-build}" && pwd)
cmake --build "$build" -j"${VELMORA_JOBS:-3}" --target velmora velmora-service >/dev/null
out=$(mktemp -d /tmp/velmora-packages.XXXXXX)
trap 'rm -rf "$out"' EXIT

times=()
for _ in $(seq 1 "${RUNS:-3}"); do
  rm -rf "$out/debs"
  start=$(date +%s.%N)
  cpack --config "$build/CPackConfig.cmake" -B "$out/debs" >/dev/null 2>&1
  times+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
printf 'cpack -G DEB, both packages: %s s\n' "$(printf '%.2f ' "${times[@]}")"

for deb in "$out"/debs/velmora_*.deb "$out"/debs/velmora-service_*.deb; do
  printf '\n%s: %s bytes, %s KiB installed\n' "$(basename "$deb")" "$(stat -c %s "$deb")" "$(dpkg-deb -f "$deb" Installed-Size)"
  rm -rf "$out/x" && mkdir "$out/x" && dpkg-deb -x "$deb" "$out/x"
  # The largest parts: each program, then each folder under share/ as a whole.
  (cd "$out/x" && {
    find . -path ./usr/share -prune -o -type f -printf '%s %p\n'
    for d in usr/share/*/; do echo "$(find "$d" -type f -printf '%s\n' | awk '{n += $1} END {print n}') ./$d"; done
  } | sort -rn | awk '{printf "  %9d  %s\n", $1, $2}')
done
