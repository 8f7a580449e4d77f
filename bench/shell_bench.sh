#!/usr/bin/env bash
# Benchmarks of the desktop shell; figures go to bench/results/shell.txt.
#   exec -> start page load event and memory, velmora vs. a bare WebKitGTK window on the same page
#   decode-and-serve time of the asset table (Google Benchmark)
#   size of the velmora executable
# VELMORA_BUILD_DIR (default build) holds the built programs; VELMORA_DIST (default dist) the
# interface they were built from. RUNS (default 10) start-ups each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_BUILD_DIR:-build}
dist=${VELMORA_DIST:-dist}
runs=${RUNS:-10}
out=bench/results/shell.txt
work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus NO_AT_BRIDGE=1
mkdir -p "$HOME"

# The same page for the bare window, from files: root-relative references made relative.
cp -r "$dist" "$work/page"
sed -i 's#"/assets/#"assets/#g; s#"/brand/#"brand/#g' "$work/page/index.html"
sed -i 's#url(/fonts/#url(../fonts/#g' "$work/page/assets/"*.css

# velmora-smoke is velmora plus the hook that reports the load event on standard output.
shell="$build/src/velmora-smoke"
bare="$build/src/velmora-bare-webview"
"$build/src/velmora-startup-bench" 2 "$shell" </dev/null >/dev/null 2>&1 # warm the caches
"$build/src/velmora-startup-bench" 2 "$bare" "file://$work/page/index.html" >/dev/null 2>&1

{
  echo "# velmora desktop shell benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, Xvfb 1920x1080"
  echo
  echo "## exec -> start page load event (warm), memory 1 s after the load event"
  echo "velmora (velmora-smoke, velmora://app/ from the asset table):"
  "$build/src/velmora-startup-bench" "$runs" "$shell" </dev/null 2>/dev/null | sed 's/^/  /'
  echo "bare WebKitGTK window (velmora-bare-webview, the same page from files):"
  "$build/src/velmora-startup-bench" "$runs" "$bare" "file://$work/page/index.html" 2>/dev/null | sed 's/^/  /'
  echo
  echo "## decode and serve"
  "$build/src/velmora-serve-bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(BM_|-|Benchmark)' | sed 's/^/  /'
  echo
  echo "## size of the executable"
  size=$(stat -c %s "$build/src/velmora")
  strip -o "$work/velmora.stripped" "$build/src/velmora"
  stripped=$(stat -c %s "$work/velmora.stripped")
  echo "  velmora: $size bytes as built (with debug info), $stripped bytes stripped"
  raw=$(find "$dist" -type f -printf '%s\n' | paste -sd+ | bc)
  echo "  the interface's ten files: $raw bytes raw, stored Brotli-compressed (quality 11) inside it"
} | tee "$out"
