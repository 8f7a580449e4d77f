#!/usr/bin/env bash
# The service held against the shared Beast ceiling in one run: the ceiling answering the same
# bodies from memory on the same two cores, then each service binary given (before and after a
# change, say) on SQLite and on PostgreSQL, one and two instances: GET of one review (~128 KB),
# GET of the review list (200 rows), of its first page as the library asks for it (50 rows), and
# the mixed load of bench/wrk/mixed.lua (90% reads of 32 such reviews, 10% writes of a note or a
# title). wrk runs on four other cores, 64 connections.
#   VELMORA_SERVICE_BINS  "label=binary ..." (default "service=build/service/velmora-service")
#   CEILING_SRC           the ceiling's source (default ../shared/bench/beast_ceiling.cpp)
#   DURATION              seconds per wrk run (default 10)
#   CONNS                 connections in all (default 64)
#   ROUNDS                how many times every run is made; the best rate is kept (default 1)
#   SKIP_PG               1 leaves PostgreSQL out
#   SKIP_SQLITE           1 leaves SQLite out
#   WRK_CPUS              the cores wrk runs on (default 8-11), WRK_THREADS its threads in all (4)
#   OUT, RAW              where the table and the raw outputs go (defaults below)
# Take the bench lock around it: flock /tmp/velmora-bench.lock bench/service_load.sh
# Figures go to stdout and bench/results/service-load.txt, raw outputs beside it. On a machine
# that others share the figures are upper bounds of the cost: the cores are pinned, the caches
# and the memory bus are not.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BINS=${VELMORA_SERVICE_BINS:-service=build/service/velmora-service}
CEILING_SRC=${CEILING_SRC:-../shared/bench/beast_ceiling.cpp}
DURATION=${DURATION:-10}
CONNS=${CONNS:-64}
ROUNDS=${ROUNDS:-1}
A_CPUS=0,1; B_CPUS=2,3; PG_CPUS=4-7; WRK_CPUS=${WRK_CPUS:-8-11}; WRK_THREADS=${WRK_THREADS:-4}
OUT=${OUT:-bench/results/service-load.txt}
RAW=${RAW:-bench/results/service-load-raw.txt}
for t in wrk taskset curl node g++; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -f "$CEILING_SRC" ] || { echo "no ceiling source at $CEILING_SRC"; exit 1; }
for b in $BINS; do [ -x "${b#*=}" ] || { echo "no service binary at ${b#*=}"; exit 1; }; done
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ "${SKIP_PG:-0}" != 1 ] && [ ! -x "$PGBIN/initdb" ]; then echo "no PostgreSQL binaries under /usr/lib/postgresql"; exit 1; fi

work=$(mktemp -d /tmp/velmora-load-XXXXXX)
bench_pg_owner "$work"
pids=()
pg_up=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$pg_up" = 1 ] && bench_pg_stop "$work"
  rm -rf "$work"
}
trap cleanup EXIT
g++ -O2 -std=c++17 -o "$work/ceiling" "$CEILING_SRC" -lpthread

json='Content-Type: application/json'
wait_up() {  # url: until it answers
  for _ in $(seq 1 200); do curl -s -o /dev/null "$1" && return; sleep 0.05; done
  echo "nothing answers at $1"; exit 1
}
start() { bench_start "$@"; }  # name bin cpus [flags]: sets url_<name> and pid_<name>
stop() {  # name
  local p
  p=$(eval echo "\$pid_$1")
  kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true
}
node bench/review_paper.mjs >"$work/import.json"
prepare() {  # url data-folder tag -> writes $work/<tag>.reviews (32 reviews, 168 more rows in the list), prints the token
  local url=$1 data=$2 tag=$3 token
  token=$(bench_sign_in "$url" "$data" "bench-$tag@school.test")
  bench_reviews "$url" "$token" "$work/$tag.reviews"
  for _ in $(seq 1 168); do curl -sf -H "Authorization: Bearer $token" -H "$json" -d '{"kind":"review"}' "$url/api/reviews" >/dev/null; done
  echo "$token"
}

: >"$RAW"
# what token reviews-file urls...: one wrk per url, connections split evenly
load() {
  local what=$1 tok=$2 reviews=$3; shift 3
  local per=$((CONNS / $#)) i=0 outs=() script=() path
  case $what in
    read) path="/api/reviews/$(head -1 "$reviews" | cut -d' ' -f1)" ;;
    list) path=/api/reviews ;;
    page) path="/api/reviews?limit=50" ;;
    mixed) script=(-s bench/wrk/mixed.lua); path=/ ;;
    ceiling-review) path=/review ;;
    ceiling-list) path=/list ;;
  esac
  for u in "$@"; do
    TOKEN=$tok REVIEWS=$reviews taskset -c "$WRK_CPUS" wrk -t$((WRK_THREADS / $#)) -c"$per" -d"${DURATION}s" --latency --timeout 10s \
      -H "Authorization: Bearer $tok" "${script[@]}" "$u$path" >"$work/wrk.$i" &
    outs+=($!); i=$((i + 1))
  done
  wait "${outs[@]}"
  for j in $(seq 0 $((i - 1))); do cat "$work/wrk.$j"; done
}
fig() {  # wrk outputs (one or more) -> "rate p50 p99 errors" (p99 the worst of them, in ms)
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; return v * 1000 }
    /Requests\/sec/ {rps += $2}
    /^ +50%/ {if (ms($2) > p50) p50 = ms($2)}
    /^ +99%/ {if (ms($2) > p99) p99 = ms($2)}
    /Non-2xx/ {bad += $5}
    /Socket errors/ {sock += $4 + $6 + $8 + $10}
    END {printf "%.0f %.2f %.2f %d\n", rps, p50, p99, bad + sock}'
}
declare -A F
run() {  # key what token reviews urls...: the best of ROUNDS runs
  local key=$1; shift
  local out f best="" r
  for r in $(seq 1 "$ROUNDS"); do
    out=$(load "$@")
    { echo "--- $key (round $r)"; echo "$out"; } >>"$RAW"
    f=$(fig <<<"$out")
    if [ -z "$best" ] || [ "${f%% *}" -gt "${best%% *}" ]; then best=$f; fi
  done
  F[$key]=$best
}
show() {  # key -> "N req/s, p50 X ms, p99 Y ms[, E errors]"
  read -r rps p50 p99 errs <<<"${F[$1]:-0 0 0 0}"
  printf '%s req/s, p50 %s ms, p99 %s ms%s' "$rps" "$p50" "$p99" "$([ "$errs" != 0 ] && echo ", $errs errors/non-2xx")"
}
ratio() {  # key ceiling-key -> "0.83x rate, 1.4x p99"
  read -r a _ ap _ <<<"${F[$1]:-0 0 0 0}"
  read -r b _ bp _ <<<"${F[$2]:-0 0 0 0}"
  awk -v a="$a" -v b="$b" -v ap="$ap" -v bp="$bp" 'BEGIN{printf "%.2fx rate, %.2fx p99", b ? a / b : 0, bp ? ap / bp : 0}'
}

load_avg=$(cut -d' ' -f1-3 /proc/loadavg)
# The ceiling first: the sizes of its bodies are those of the service's answers below.
# It prints no port, so it is given a free one.
cport=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
taskset -c "$A_CPUS" "$work/ceiling" "$cport" 2 >/dev/null 2>&1 &
ceil=$!; pids+=($ceil)
wait_up "http://127.0.0.1:$cport/"
run ceiling-review ceiling-review none /dev/null "http://127.0.0.1:$cport"
run ceiling-list ceiling-list none /dev/null "http://127.0.0.1:$cport"
# Two ceilings side by side under the same wrk, as two instances are loaded: what this machine,
# its loopback and wrk can show of two servers at all.
cport2=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
taskset -c "$B_CPUS" "$work/ceiling" "$cport2" 2 >/dev/null 2>&1 &
ceil2=$!; pids+=($ceil2)
wait_up "http://127.0.0.1:$cport2/"
run ceiling2-review ceiling-review none /dev/null "http://127.0.0.1:$cport" "http://127.0.0.1:$cport2"
kill $ceil $ceil2; wait $ceil $ceil2 2>/dev/null || true

if [ "${SKIP_PG:-0}" != 1 ]; then
  bench_pg_start "$work" "$PG_CPUS" "-c max_connections=200"
  pg_up=1
fi

labels=()
declare -A BYTES
n=0
for b in $BINS; do
  label=${b%%=*}; bin=${b#*=}; labels+=("$label"); n=$((n + 1))
  if [ "${SKIP_SQLITE:-0}" != 1 ]; then
  start "sq$n" "$bin" "$A_CPUS"
  u=$(eval echo "\$url_sq$n")
  tok=$(prepare "$u" "$work/sq$n" "sq$n")
  first=$(head -1 "$work/sq$n.reviews" | cut -d' ' -f1)
  BYTES[review]=$(curl -sf -H "Authorization: Bearer $tok" "$u/api/reviews/$first" | wc -c)
  BYTES[list]=$(curl -sf -H "Authorization: Bearer $tok" "$u/api/reviews" | wc -c)
  BYTES[page]=$(curl -sf -H "Authorization: Bearer $tok" "$u/api/reviews?limit=50" | wc -c)
  run "$label-sqlite-read" read "$tok" "$work/sq$n.reviews" "$u"
  run "$label-sqlite-list" list "$tok" "$work/sq$n.reviews" "$u"
  run "$label-sqlite-page" page "$tok" "$work/sq$n.reviews" "$u"
  run "$label-sqlite-mixed" mixed "$tok" "$work/sq$n.reviews" "$u"
  stop "sq$n"
  fi
  if [ "${SKIP_PG:-0}" != 1 ]; then
    $as "$PGBIN/psql" -h "$work" -U velmora -d postgres -qc "CREATE DATABASE bench$n" >/dev/null
    db="postgresql:///bench$n?host=$work&user=velmora"
    rm -f "$work/key"
    start "pa$n" "$bin" "$A_CPUS" --database "$db"
    cp "$work/pa$n/secret.key" "$work/key"
    start "pb$n" "$bin" "$B_CPUS" --database "$db"
    ua=$(eval echo "\$url_pa$n"); ub=$(eval echo "\$url_pb$n")
    tok=$(prepare "$ua" "$work/pa$n" "pg$n")
    # As wrk asks, without Accept-Encoding: the whole review, not its gzip form.
    BYTES[review]=$(curl -sf -H "Authorization: Bearer $tok" "$ua/api/reviews/$(head -1 "$work/pg$n.reviews" | cut -d' ' -f1)" | wc -c)
    run "$label-pg1-read" read "$tok" "$work/pg$n.reviews" "$ua"
    run "$label-pg1-mixed" mixed "$tok" "$work/pg$n.reviews" "$ua"
    run "$label-pg2-read" read "$tok" "$work/pg$n.reviews" "$ua" "$ub"
    run "$label-pg2-mixed" mixed "$tok" "$work/pg$n.reviews" "$ua" "$ub"
    stop "pa$n"; stop "pb$n"
  fi
done

{
  echo "velmora-service against the Beast ceiling: $CONNS connections in all, ${DURATION} s per run, best of $ROUNDS, loopback"
  echo "service and ceiling on cores $A_CPUS (a second instance on $B_CPUS), PostgreSQL on $PG_CPUS, wrk -t$WRK_THREADS on $WRK_CPUS"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before: $load_avg (a shared machine: upper bounds)"
  echo
  printf '%-44s | %s\n' "ceiling, /review (128281 B)" "$(show ceiling-review)"
  printf '%-44s | %s\n' "ceiling, /list (26691 B)" "$(show ceiling-list)"
  printf '%-44s | %s  (%s)\n' "two ceilings, /review" "$(show ceiling2-review)" "$(ratio ceiling2-review ceiling-review | sed 's/rate/one ceiling/;s/, .*//')"
  for label in "${labels[@]}"; do
    echo
    if [ "${SKIP_SQLITE:-0}" != 1 ]; then
    printf '%-44s | %s  (%s)\n' "$label: GET one review, SQLite (${BYTES[review]} B)" "$(show "$label-sqlite-read")" "$(ratio "$label-sqlite-read" ceiling-review)"
    printf '%-44s | %s  (%s)\n' "$label: GET the list, SQLite (${BYTES[list]} B)" "$(show "$label-sqlite-list")" "$(ratio "$label-sqlite-list" ceiling-list)"
    printf '%-44s | %s\n' "$label: GET a page of 50, SQLite (${BYTES[page]} B)" "$(show "$label-sqlite-page")"
    printf '%-44s | %s\n' "$label: mixed, SQLite" "$(show "$label-sqlite-mixed")"
    fi
    if [ "${SKIP_PG:-0}" != 1 ]; then
      printf '%-44s | %s\n' "$label: GET one review, PostgreSQL, 1 instance (${BYTES[review]} B)" "$(show "$label-pg1-read")"
      printf '%-44s | %s  (%s; two ceilings %s)\n' "$label: GET one review, PostgreSQL, 2 instances" "$(show "$label-pg2-read")" "$(ratio "$label-pg2-read" "$label-pg1-read" | sed 's/rate/one instance/;s/, .*//')" "$(ratio ceiling2-review ceiling-review | sed 's/ rate.*//')"
      printf '%-44s | %s\n' "$label: mixed, PostgreSQL, 1 instance" "$(show "$label-pg1-mixed")"
      printf '%-44s | %s  (%s)\n' "$label: mixed, PostgreSQL, 2 instances" "$(show "$label-pg2-mixed")" "$(ratio "$label-pg2-mixed" "$label-pg1-mixed" | sed 's/rate/one instance/;s/, .*//')"
    fi
  done
  echo
  echo "Ratios are to the ceiling's run of the same body (rate, p99), or to one instance. p50/p99 of two"
  echo "instances are the worse of the two. load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$OUT"
