#!/usr/bin/env bash
# What a teacher's library costs as it grows: GET /api/reviews and GET of one review for a teacher
# with 10, 1,000 and 10,000 reviews (made by bench/gen_reviews.mjs), each on a fresh SQLite store,
# service on 2 pinned cores, wrk on 4 others with 64 connections.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
#   SIZES                library sizes (default "10 1000 10000")
#   DURATION             seconds per wrk run (default 10)
# Take the bench lock around it: flock /tmp/velmora-bench.lock bench/list_scale.sh
# Figures go to stdout and bench/results/list-scale.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
SIZES=${SIZES:-10 1000 10000}
DURATION=${DURATION:-10}
SCPU=0,1; WCPU=8-11
OUT=bench/results/list-scale.txt
for t in wrk taskset curl node; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }
work=$(mktemp -d /tmp/velmora-scale-XXXXXX)
svc=""
cleanup() { [ -n "$svc" ] && kill "$svc" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
json='Content-Type: application/json'
node bench/review_paper.mjs >"$work/import.json"
fig() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; return v * 1000 }
    /Requests\/sec/ {rps = $2} /^ +50%/ {p50 = ms($2)} /^ +99%/ {p99 = ms($2)} /Non-2xx/ {bad = $5}
    END {printf "%.0f req/s, p50 %.2f ms, p99 %.2f ms%s", rps, p50, p99, bad ? ", non-2xx " bad : ""}'
}
rows=()
load_avg=$(cut -d' ' -f1-3 /proc/loadavg)
for n in $SIZES; do
  rm -rf "$work/data"; mkdir -p "$work/data"
  taskset -c "$SCPU" "$BIN" --listen 127.0.0.1:0 --data "$work/data" --web-root "$work" >"$work/stdout" 2>"$work/stderr" &
  svc=$!
  url=$(bench_url "$work/stdout")
  token=$(bench_sign_in "$url" "$work/data" bench@school.test)
  id=$(curl -sf -H "Authorization: Bearer $token" -H "$json" --data-binary @"$work/import.json" "$url/api/reviews/import" | grep -o '[0-9]\+')
  made=$(node bench/gen_reviews.mjs "$url" "$token" $((n - 1)))
  bytes=$(curl -sf -H "Authorization: Bearer $token" "$url/api/reviews" | wc -c)
  list=$(taskset -c "$WCPU" wrk -t4 -c64 -d"${DURATION}s" --latency --timeout 10s -H "Authorization: Bearer $token" "$url/api/reviews" | fig)
  one=$(taskset -c "$WCPU" wrk -t4 -c64 -d"${DURATION}s" --latency --timeout 10s -H "Authorization: Bearer $token" "$url/api/reviews/$id" | fig)
  rows+=("$(printf '%-8s | %-10s | %-48s | %s' "$n" "$bytes" "$list" "$one")")
  echo "$n reviews ($made): list $list; one review $one"
  kill $svc; wait $svc 2>/dev/null || true; svc=""
done
{
  echo "A teacher's library as it grows: one SQLite store per size, service on cores $SCPU, wrk -t4 -c64 on $WCPU, ${DURATION} s per run"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before: $load_avg (a shared machine: upper bounds)"
  echo
  printf '%-8s | %-10s | %-48s | %s\n' "reviews" "list bytes" "GET /api/reviews" "GET /api/reviews/{id} (one imported review)"
  for r in "${rows[@]}"; do echo "$r"; done
} | tee "$OUT"
