#!/usr/bin/env bash
# Load on the commentary service over loopback with wrk (64 connections): the review list of a
# teacher with 200 reviews, and one analysed review of 3 passages and 60 questions.
# Figures go to bench/results/service.txt.
#   VELMORA_SERVICE_BIN  the service binary (default build/service/velmora-service)
#   DURATION             seconds per run (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
DURATION=${DURATION:-10}
OUT=bench/results/service.txt
command -v wrk >/dev/null || { echo "wrk is missing (bash scripts/deps.sh --bench installs it)"; exit 1; }
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }

data=$(mktemp -d)
"$BIN" --listen 127.0.0.1:0 --data "$data" --web-root "$data" >"$data/stdout" 2>"$data/stderr" &
svc=$!
trap 'kill $svc 2>/dev/null || true; wait $svc 2>/dev/null || true; rm -rf "$data"' EXIT
url=$(bench_url "$data/stdout" 100)

json='Content-Type: application/json'
token=$(bench_sign_in "$url" "$data" bench@school.test)
auth="Authorization: Bearer $token"

for _ in $(seq 1 199); do curl -sf -H "$auth" -H "$json" -d '{"kind":"review"}' "$url/api/reviews" >/dev/null; done

node bench/review_paper.mjs >"$data/import.json"
id=$(curl -sf -H "$auth" -H "$json" --data-binary @"$data/import.json" "$url/api/reviews/import" | grep -o '[0-9]\+')
list_bytes=$(curl -sf -H "$auth" "$url/api/reviews" | wc -c)
review_bytes=$(curl -sf -H "$auth" "$url/api/reviews/$id" | wc -c)

# CPU time the service spent, in clock ticks: steadier than wall figures on a shared machine.
ticks() { awk '{print $14 + $15}' "/proc/$svc/stat"; }
hz=$(getconf CLK_TCK)
run() {
  local before after out
  before=$(ticks)
  out=$(wrk -t2 -c64 -d"${DURATION}s" --latency -H "$auth" "$1")
  after=$(ticks)
  echo "$out"
  echo "service CPU ticks: $((after - before))"
}
summary() {
  local rps p50 p90 p99 n cpu
  rps=$(grep 'Requests/sec' <<<"$1" | awk '{print $2}')
  p50=$(grep -E '^ +50%' <<<"$1" | awk '{print $2}')
  p90=$(grep -E '^ +90%' <<<"$1" | awk '{print $2}')
  p99=$(grep -E '^ +99%' <<<"$1" | awk '{print $2}')
  n=$(grep -E 'requests in' <<<"$1" | awk '{print $1}')
  cpu=$(grep 'service CPU ticks' <<<"$1" | awk '{print $4}')
  echo "$rps requests/s, p50 $p50, p90 $p90, p99 $p99, $(awk -v c="$cpu" -v n="$n" -v hz="$hz" 'BEGIN{printf "%.3f", c * 1000 / hz / n}') ms service CPU per request"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
list_out=$(run "$url/api/reviews")
review_out=$(run "$url/api/reviews/$id")
{
  echo "velmora-service under wrk: 64 connections, 2 threads, ${DURATION} s per run, loopback, $(nproc) cores"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), load average before: $load"
  echo
  echo "GET /api/reviews (200 reviews, $list_bytes bytes): $(summary "$list_out")"
  echo "GET /api/reviews/{id} (3 passages, 60 analysed questions, $review_bytes bytes): $(summary "$review_out")"
  echo
  echo "--- wrk, review list"; echo "$list_out"
  echo "--- wrk, one review"; echo "$review_out"
} >"$OUT"
sed -n 1,5p "$OUT"
