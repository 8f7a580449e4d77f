#!/usr/bin/env bash
# The service's HTTP table in one run: the service on 2 pinned cores against a bare Beast server
# with the same body on the same cores, wrk on 4 other cores with 64 connections; the review list
# (200 rows) and one review (~128 KB); 140 slow clients (a header line every 5 s) beside a normal
# load; 512 keep-alive connections; a sign-in probe (send-code + login) under both; the start page
# in headless Chromium from the service against a static server.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
#   VELMORA_HELLO_BIN    the ceiling (default build/bench/http/velmora_beast_hello)
#   DURATION             seconds per wrk run (default 10)
#   SERVICE_CPUS, WRK_CPUS  cores (default 0,1 and 2-5)
#   PAGE_RUNS            Chromium runs of the start page (default 15; 0 skips it)
# Figures go to stdout and bench/results/service-table.txt, raw outputs beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
HELLO=${VELMORA_HELLO_BIN:-build/bench/http/velmora_beast_hello}
DURATION=${DURATION:-10}
SCPU=${SERVICE_CPUS:-0,1}
WCPU=${WRK_CPUS:-2-5}
PAGE_RUNS=${PAGE_RUNS:-15}
OUT=bench/results/service-table.txt
RAW=bench/results/service-table-raw.txt
for t in wrk taskset curl node; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -n "${VELMORA_HELLO_BIN:-}" ] || bash bench/build.sh
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }
[ -x "$HELLO" ] || { echo "no ceiling binary at $HELLO"; exit 1; }

data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$data"; }
trap cleanup EXIT
taskset -c "$SCPU" "$BIN" --listen 127.0.0.1:0 --data "$data" --web-root "${VELMORA_DIST:-dist}" >"$data/stdout" 2>"$data/stderr" &
svc=$!; pids+=($svc)
for _ in $(seq 1 200); do grep -q listening "$data/stdout" && break; sleep 0.05; done
url=$(grep -o 'http://[0-9.:]*' "$data/stdout")
port=${url##*:}

json='Content-Type: application/json'
sign_in() {  # email -> token
  curl -sf -H "$json" -d "{\"email\":\"$1\",\"purpose\":\"login\"}" "$url/api/auth/send-code" >/dev/null
  local code
  code=$(grep "\"to\":\"$1\"" "$data/outbox.jsonl" | grep -o '验证码是 [0-9]\{6\}' | tail -1 | grep -o '[0-9]\{6\}')
  curl -sf -H "$json" -d "{\"email\":\"$1\",\"code\":\"$code\"}" "$url/api/auth/login" | sed 's/.*"token":"\([^"]*\)".*/\1/'
}
# A new teacher's sign-in, timed end to end (both round trips), in ms.
probe_seq=0
probe() {
  probe_seq=$((probe_seq + 1))
  local e="probe$probe_seq-$RANDOM@school.test" t0 t1
  t0=$(date +%s%N)
  sign_in "$e" >/dev/null || { echo "failed"; return; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
token=$(sign_in bench@school.test)
auth="Authorization: Bearer $token"
for _ in $(seq 1 199); do curl -sf -H "$auth" -H "$json" -d '{"kind":"review"}' "$url/api/reviews" >/dev/null; done
node bench/review_paper.mjs >"$data/import.json"
id=$(curl -sf -H "$auth" -H "$json" --data-binary @"$data/import.json" "$url/api/reviews/import" | grep -o '[0-9]\+')
curl -sf -H "$auth" "$url/api/reviews" >"$data/list.json"
curl -sf -H "$auth" "$url/api/reviews/$id" >"$data/review.json"
list_bytes=$(wc -c <"$data/list.json"); review_bytes=$(wc -c <"$data/review.json")

# The ceiling: the same bodies from a bare Beast server on the same cores.
hello() {
  taskset -c "$SCPU" "$HELLO" 0 "$1" 2 >"$data/hello.out" &
  hpid=$!; pids+=($hpid)
  for _ in $(seq 1 100); do grep -q listening "$data/hello.out" && break; sleep 0.05; done
  hport=$(awk '{print $3}' "$data/hello.out")
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
wrkrun() {  # pid connections url [extra wrk args]; CPU time of pid is added, steadier than wall figures
  local p=$1 c=$2 u=$3 before after; shift 3
  before=$(ticks "$p")
  taskset -c "$WCPU" wrk -t4 -c"$c" -d"${DURATION}s" --latency --timeout 10s -H "$auth" "$@" "$u"
  after=$(ticks "$p")
  echo "server CPU ticks: $((after - before))"
}
fig() {  # wrk output -> "N req/s, p99 X, C us CPU/req"
  local rps p99 errs n cpu
  rps=$(grep 'Requests/sec' <<<"$1" | awk '{printf "%.0f", $2}')
  p99=$(grep -E '^ +99%' <<<"$1" | awk '{print $2}')
  n=$(grep -E 'requests in' <<<"$1" | awk '{print $1}')
  cpu=$(grep 'server CPU ticks' <<<"$1" | awk '{print $4}')
  errs=$(grep -E 'Socket errors|Non-2xx' <<<"$1" | tr '\n' ' ' | sed 's/ *$//')
  echo "${rps} req/s, p99 ${p99}, $(awk -v c="$cpu" -v n="$n" -v hz="$hz" 'BEGIN{printf "%.0f", c * 1e6 / hz / n}') us CPU/req${errs:+ ($errs)}"
}
# The service compresses its web root at start-up, at the lowest priority; let it finish first.
for f in index.html assets/index-CyKXGJA8.js assets/index-DQQhcs7Z.css; do curl -sf -H 'Accept-Encoding: br' -o /dev/null "$url/$f" || true; done
sleep 3
load=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$RAW"
raw() { { echo "--- $1"; echo "$2"; } >>"$RAW"; }

review_out=$(wrkrun $svc 64 "$url/api/reviews/$id"); raw "service, one review" "$review_out"
review_gz=$(wrkrun $svc 64 "$url/api/reviews/$id" -H 'Accept-Encoding: gzip'); raw "service, one review, gzip accepted" "$review_gz"
list_out=$(wrkrun $svc 64 "$url/api/reviews"); raw "service, review list" "$list_out"
hello "$data/review.json"; h_review=$(wrkrun $hpid 64 "http://127.0.0.1:$hport/"); raw "ceiling, one review" "$h_review"; kill $hpid; wait $hpid 2>/dev/null || true
hello "$data/list.json"; h_list=$(wrkrun $hpid 64 "http://127.0.0.1:$hport/"); raw "ceiling, review list" "$h_list"; kill $hpid; wait $hpid 2>/dev/null || true

# Normal load alone, then the same beside 140 slow clients (bounded: they live DURATION + 10 s).
base_out=$(wrkrun $svc 16 "$url/api/reviews/$id"); raw "service, 16 connections" "$base_out"
node bench/slow_clients.mjs 127.0.0.1 "$port" 140 5 $((DURATION + 10)) >"$data/slow.out" &
slow=$!; pids+=($slow)
sleep 2
slow_out=$(wrkrun $svc 16 "$url/api/reviews/$id"); raw "service, 16 connections beside 140 slow clients" "$slow_out"
slow_probe=$(probe)
wait $slow || true
raw "slow clients" "$(cat "$data/slow.out")"

# 512 keep-alive connections, and new sign-ins while they run.
(sleep $((DURATION / 2)); for i in 1 2 3 4 5; do probe; done >"$data/probes") &
prober=$!
many_out=$(wrkrun $svc 512 "$url/api/reviews/$id"); raw "service, 512 connections" "$many_out"
wait $prober || true
probes=$(tr '\n' ' ' <"$data/probes")
raw "sign-in probes under 512 connections (ms)" "$probes"

page=""
if [ "$PAGE_RUNS" != 0 ]; then
  page=$(VELMORA_SERVICE_BIN="$BIN" VELMORA_DIST="${VELMORA_DIST:-$PWD/dist}" node bench/interface-load.mjs "$PAGE_RUNS" 2>&1 || true)
  raw "start page (interface-load.mjs)" "$page"
fi

{
  echo "velmora-service HTTP table: service on cores $SCPU, wrk -t4 on cores $WCPU, ${DURATION} s per run"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before: $load"
  echo
  printf '%-52s | %-44s | %s\n' "what" "service" "Beast hello, same body, same cores"
  printf '%-52s | %-44s | %s\n' "GET /api/reviews/{id} ($review_bytes B), 64 conns" "$(fig "$review_out")" "$(fig "$h_review")"
  printf '%-52s | %-44s | %s\n' "  same, Accept-Encoding: gzip" "$(fig "$review_gz")" "-"
  printf '%-52s | %-44s | %s\n' "GET /api/reviews (200 rows, $list_bytes B), 64 conns" "$(fig "$list_out")" "$(fig "$h_list")"
  printf '%-52s | %-44s | %s\n' "one review, 16 conns alone" "$(fig "$base_out")" "-"
  printf '%-52s | %-44s | %s\n' "one review, 16 conns beside 140 slow clients" "$(fig "$slow_out")" "sign-in meanwhile: ${slow_probe} ms"
  printf '%-52s | %-44s | %s\n' "one review, 512 keep-alive conns" "$(fig "$many_out")" "sign-ins meanwhile (ms): $probes"
  echo
  cat "$data/slow.out"
  if [ -n "$page" ]; then
    echo
    echo "start page, headless Chromium (from bench/interface-load.mjs):"
    grep -E 'served by|first contentful|first drawn|DOMContentLoaded' <<<"$page" | sed 's/^/  /'
  fi
} | tee "$OUT"
