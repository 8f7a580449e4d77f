#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine, skipping what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_BUILD=(build-essential cmake pkg-config git ca-certificates curl libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev brotli
  zlib1g-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libpq-dev libsodium-dev libcurl4-openssl-dev
  libzip-dev libpugixml-dev libpoppler-cpp-dev libtesseract-dev libleptonica-dev libcairo2-dev libpango1.0-dev
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  fonts-liberation2 fonts-noto-cjk nodejs npm)
# The store tests start their own PostgreSQL server from these binaries; the desktop smoke test
# waits with pgrep (procps, which slim images leave out); the proxy test runs nginx with a
# certificate openssl makes; the handout tests open our Word copies in LibreOffice.
APT_TEST=(postgresql nginx openssl chromium xvfb xauth xdotool x11-utils imagemagick trayer openbox tint2 dbus-daemon dbus-x11 procps
  libreoffice-writer-nogui)
# Only the benchmarks load the service or time start-ups.
APT_BENCH=(wrk hyperfine)

want=("${APT_BUILD[@]}")
[ "${1:-}" = "--test" ] && want+=("${APT_TEST[@]}")
[ "${1:-}" = "--bench" ] && want+=("${APT_TEST[@]}" "${APT_BENCH[@]}")
# The run command opens a window only with a display; it needs no test tools otherwise.
[ "${1:-}" = "--run" ] && want+=(xauth)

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

# npm packages exactly as the lock file has them: a clean install on a fresh clone, otherwise a
# sync only when the lock changed (never wipes a working node_modules).
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.velmora-lock
elif ! cmp -s package-lock.json node_modules/.velmora-lock; then
  npm install --no-audit --no-fund
  cp package-lock.json node_modules/.velmora-lock
fi
