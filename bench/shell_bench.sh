#!/usr/bin/env bash
# Benchmarks of the desktop shell, on one run; figures go to bench/results/shell.txt.
#   exec -> start page load event and PSS of every process (UI, web, network), velmora against
#     two bare WebKitGTK windows, interleaved: the same files from file:// (the reference of the
#     goals), and the same files under a custom scheme of its own (what a private scheme costs
#     by itself, and the same screen: from file:// the interface's router finds no route)
#   serve time of the asset table (Google Benchmark)
#   size of the velmora executable as built, stripped, and as `cmake --install` installs it
# Run it as `flock /tmp/velmora-bench.lock bench/shell_bench.sh`: two benchmarks at once skew both.
# VELMORA_BUILD_DIR (default build) holds the built programs; VELMORA_DIST (default dist) the
# interface they were built from. RUNS (default 10) start-ups each. VELMORA_COMPARE, when set, is
# another build's velmora-smoke (say, of main before a change), started in the same rounds.
# `shell_bench.sh --candidates` instead tries, on the bare window, what might make a custom
# scheme cost more than file:// (bench/results/shell-candidates.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_BUILD_DIR:-build}
bash bench/build.sh "$build"
dist=${VELMORA_DIST:-dist}
runs=${RUNS:-10}
out=bench/results/shell.txt
raw=bench/results/shell-raw.txt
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
sed -i 's#"/assets/#"assets/#g; s#"/brand/#"brand/#g; s#"/fonts/#"fonts/#g' "$work/page/index.html"
sed -i 's#url(/fonts/#url(../fonts/#g' "$work/page/assets/"*.css

# velmora-smoke is velmora plus the hook that reports the load event on standard output.
shell="$build/src/velmora-smoke"
bare="$build/src/velmora-bare-webview"
bench="$build/src/velmora-startup-bench"
compare=()
[ -n "${VELMORA_COMPARE:-}" ] && compare=(-- velmora-compare "$VELMORA_COMPARE")

if [ "${1:-}" = --candidates ]; then
  "$bench" 2 file "$bare" "file://$work/page/index.html" -- scheme "$bare" --scheme "$dist" bare://app/ \
    </dev/null >/dev/null 2>&1 # warm the caches: the figures are of a warm start
  {
    echo "# a custom scheme's cost, candidates, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, Xvfb 1920x1080"
    echo "# load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "# $runs runs each, interleaved; the same files; PSS 1 s after the load event"
    echo "# file and scheme draw different screens (under file:// the router finds no route);"
    echo "# same-page-file and same-page-scheme draw one page that is the same under both"
    s=(--scheme "$dist")
    # A page that draws the same under both addresses: the interface's script loaded but given no
    # root to draw into, four lines in the four reading faces and the logo.
    cp -r "$dist" "$work/same"
    printf '%s\n' "@font-face { font-family: A; src: url(fonts/LiberationSerif-Regular.ttf); }" \
      "@font-face { font-family: B; src: url(fonts/LiberationSerif-Bold.ttf); }" \
      "@font-face { font-family: C; src: url(fonts/LiberationSerif-Italic.ttf); }" \
      "@font-face { font-family: D; src: url(fonts/LiberationSerif-BoldItalic.ttf); }" >"$work/same/same.css"
    cat >"$work/same/index.html" <<'PAGE'
<!doctype html><html><head><link rel="stylesheet" href="same.css"><script type="module" src="assets/index-CyKXGJA8.js"></script></head>
<body><p style="font-family:A">讲评 regular</p><p style="font-family:B">bold</p><p style="font-family:C">italic</p><p style="font-family:D">bold italic</p><img src="brand/logo.png" width="200"></body></html>
PAGE
    "$bench" "$runs" file "$bare" "file://$work/page/index.html" -- \
      file-document-viewer "$bare" --document-viewer "file://$work/page/index.html" -- \
      scheme "$bare" "${s[@]}" bare://app/ -- \
      scheme-not-secure-not-cors "$bare" "${s[@]}" --plain bare://app/ -- \
      scheme-reread-each-request "$bare" "${s[@]}" --reread bare://app/ -- \
      scheme-copy-each-answer "$bare" "${s[@]}" --copy bare://app/ -- \
      scheme-document-viewer "$bare" "${s[@]}" --document-viewer bare://app/ -- \
      same-page-file "$bare" "file://$work/same/index.html" -- \
      same-page-scheme "$bare" --scheme "$work/same" bare://app/ </dev/null 2>"$work/runs"
    echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  } | tee bench/results/shell-candidates.txt
  cat "$work/runs" >>"$raw"
  exit 0
fi

# Warm the caches: the figures are of a warm start.
"$bench" 2 velmora "$shell" -- bare "$bare" "file://$work/page/index.html" -- \
  bare-scheme "$bare" --scheme "$dist" bare://app/ </dev/null >/dev/null 2>&1
{
  echo "# velmora desktop shell benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, Xvfb 1920x1080"
  echo "# load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "## exec -> start page load event (warm), PSS 1 s after it (the intro plays) and 6 s after it"
  echo "## (the intro has ended); $runs runs each, interleaved"
  echo "velmora: velmora-smoke, velmora://app/ from the asset table"
  echo "bare: velmora-bare-webview, the same files from file:// (its router finds no route: an empty page)"
  echo "bare-scheme: velmora-bare-webview, the same files under bare://app/ (secure, CORS), from memory"
  [ -n "${VELMORA_COMPARE:-}" ] && echo "velmora-compare: $VELMORA_COMPARE"
  "$bench" "$runs" velmora "$shell" -- bare "$bare" "file://$work/page/index.html" -- \
    bare-scheme "$bare" --scheme "$dist" bare://app/ "${compare[@]}" </dev/null 2>"$work/runs" | tee "$work/startup" | sed 's/^/  /'
  median() { sed -n "s/^$1: exec to load event median \([0-9]*\) ms.*/\1/p" "$work/startup"; }
  pss() { sed -n "s/^$1: PSS median \([0-9.]*\) MiB.*/\1/p" "$work/startup"; }
  settled() { sed -n "s/^$1: PSS 6 s after median \([0-9.]*\) MiB.*/\1/p" "$work/startup"; }
  against() { # A B
    echo "  $1 / $2: $(echo "scale=2; $(median "$1") / $(median "$2")" | bc) x the time," \
      "$(echo "$(pss "$1") - $(pss "$2")" | bc) MiB more PSS, $(echo "$(settled "$1") - $(settled "$2")" | bc) MiB 6 s after"
  }
  against velmora bare
  against velmora bare-scheme
  [ -n "${VELMORA_COMPARE:-}" ] && against velmora-compare bare
  echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "## serving the asset table"
  "$build/src/velmora-serve-bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(BM_|-|Benchmark)' | sed 's/^/  /'
  echo
  echo "## size of the executable"
  size=$(stat -c %s "$build/src/velmora")
  strip -o "$work/velmora.stripped" "$build/src/velmora"
  stripped=$(stat -c %s "$work/velmora.stripped")
  cmake --install "$build" --prefix "$work/installed" >/dev/null
  installed=$(stat -c %s "$work/installed/bin/velmora")
  echo "  velmora: $size bytes as built (with debug info), $stripped bytes stripped," \
    "$installed bytes as installed ($(echo "scale=2; $installed / 1048576" | bc) MiB)"
  all=$(find "$dist" -type f -printf '%s\n' | paste -sd+ | bc)
  echo "  the interface's ten files: $all bytes raw, stored Brotli-compressed (quality 11) inside it"
} | tee "$out"
{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'): the start-up runs as velmora-startup-bench printed them"
  cat "$work/runs" "$work/startup"
} >>"$raw"
