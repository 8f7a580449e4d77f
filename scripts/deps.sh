#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine, skipping what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tests link the system's GoogleTest (libgtest-dev brings its sources along); nothing uses gmock.
APT_BUILD=(build-essential cmake pkg-config ca-certificates curl libboost-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev
  zlib1g-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libpq-dev libsodium-dev libcurl4-openssl-dev
  libzip-dev libpugixml-dev libpoppler-cpp-dev libtesseract-dev libleptonica-dev libcairo2-dev libpango1.0-dev
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  fonts-liberation2 fonts-noto-cjk fonts-dejavu-core nodejs npm)
# The handouts draw with the Liberation and Noto CJK faces; DejaVu Sans is pango's fallback for the
# symbols and emoji neither holds (a slim machine has no other face, and they came out as 〓).
# The store tests start their own PostgreSQL server from these binaries; the desktop smoke test
# waits with pgrep (procps, which slim images leave out) and gives each run a network of its own
# with ip (iproute2); the proxy test runs nginx with a certificate openssl makes; the handout tests
# open our Word copies in LibreOffice; cpack finds the packages' library dependencies with file and
# dpkg-shlibdeps (dpkg-dev); the format and lint checks use clang-format and clang-tidy, over the
# files git tracks.
APT_TEST=(postgresql nginx openssl chromium xvfb xdotool x11-utils imagemagick trayer openbox tint2 dbus-daemon procps
  iproute2 libreoffice-writer-nogui file dpkg-dev clang-format clang-tidy git)
# Only the benchmarks load the service, time start-ups or use Google Benchmark (the shell's serving
# benchmark is built when it is found).
APT_BENCH=(wrk hyperfine libbenchmark-dev)

want=("${APT_BUILD[@]}")
[ "${1:-}" = "--test" ] && want+=("${APT_TEST[@]}")
[ "${1:-}" = "--bench" ] && want+=("${APT_TEST[@]}" "${APT_BENCH[@]}")
# (--run, which scripts/run.sh passes, needs nothing beyond the build's packages.)

missing=()
for p in "${want[@]}"; do
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then
    command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages exactly as the lock file has them: every install is `npm ci`, which fails on a lock
# that does not match package.json and never changes the lock. A node_modules that already holds
# every package of the lock at its locked version is left as it is (npm ci would wipe it and fetch
# everything again); packages the lock marks optional are those of other platforms.
lock_installed() {
  node -e '
    const fs = require("fs");
    const want = JSON.parse(fs.readFileSync("package-lock.json", "utf8")).packages;
    let have;
    try { have = JSON.parse(fs.readFileSync("node_modules/.package-lock.json", "utf8")).packages; } catch { process.exit(1); }
    for (const [path, w] of Object.entries(want)) {
      if (path === "" || (w.optional && !have[path])) continue;
      if (!have[path] || have[path].version !== w.version || !fs.existsSync(path)) process.exit(1);
    }' 2>/dev/null
}
lock_installed || npm ci --no-audit --no-fund
