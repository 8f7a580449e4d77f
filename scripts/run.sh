#!/usr/bin/env bash
# Installs what is missing, builds, starts the commentary service on its defaults (SQLite under the
# user's data folder) and opens the desktop window when there is a display, else prints the address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --run
bash scripts/build.sh

addr=127.0.0.1:8787
data="${XDG_DATA_HOME:-$HOME/.local/share}/velmora-service"
mkdir -p -m 700 "$data"  # the service keeps it to this user alone
./build/service/velmora-service --listen "$addr" --data "$data" --web-root "$PWD/dist" \
  --public-url "http://$addr" &
svc=$!
trap 'kill $svc 2>/dev/null || true' EXIT
ready=
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://$addr/" && { ready=1; break; }
  kill -0 $svc 2>/dev/null || { echo "the service did not start (is port ${addr##*:} in use?)"; exit 1; }
  sleep 0.1
done
[ -n "$ready" ] || { echo "the service did not answer on http://$addr/ within 10 s"; exit 1; }
echo "Sign-in codes and reset links are written to $data/outbox.jsonl (no mail server is configured)."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/src/velmora ]; then
  ./build/src/velmora
else
  echo "No display: open http://$addr/ in a browser. Press Ctrl+C to stop."
  wait $svc
fi
