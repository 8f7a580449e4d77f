#!/usr/bin/env bash
# One service on SQLite against one and two services on one PostgreSQL, same machine, same run:
# wrk on GET /api/reviews/{id} (one review of 3 passages and 60 analysed questions) and on a mixed
# load (bench/wrk/mixed.lua: 90% reads of 32 such reviews, 10% writes of a note or a title).
# Each instance has 2 pinned cores; two instances are loaded by two wrk processes with half the
# connections each (as a proxy spreading evenly would), and their rates are added. PostgreSQL runs
# with its defaults (fsync on), SQLite with synchronous=FULL: both durable.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
#   DURATION             seconds per wrk run (default 10)
#   CONNS                connections in all (default 64)
#   PG_EXTRA             more server options, for diagnosis (e.g. "-c synchronous_commit=off")
# Take the bench lock around it: flock /tmp/velmora-bench.lock bench/service_instances.sh
# Figures go to stdout and bench/results/service-instances.txt, raw outputs beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
DURATION=${DURATION:-10}
CONNS=${CONNS:-64}
A_CPUS=0,1; B_CPUS=2,3; PG_CPUS=4-7; WRK_CPUS=8-11
OUT=bench/results/service-instances.txt
RAW=bench/results/service-instances-raw.txt
for t in wrk taskset curl node; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
[ -x "$PGBIN/initdb" ] || { echo "no PostgreSQL binaries under /usr/lib/postgresql"; exit 1; }

work=$(mktemp -d /tmp/velmora-inst-XXXXXX)
bench_pg_owner "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bench_pg_stop "$work"
  rm -rf "$work"
}
trap cleanup EXIT
bench_pg_start "$work" "$PG_CPUS" "-c max_connections=100 ${PG_EXTRA:-}"
$as "$PGBIN/psql" -h "$work" -U velmora -d postgres -qc "CREATE DATABASE bench" >/dev/null
db="postgresql:///bench?host=$work&user=velmora"

start() { bench_start "$1" "$BIN" "${@:2}"; }  # name cpus [flags]: sets url_<name> and pid_<name>
json='Content-Type: application/json'
node bench/review_paper.mjs >"$work/import.json"
prepare() {  # url data-folder -> writes $work/<tag>.reviews and prints the token
  local url=$1 data=$2 tag=$3 token
  token=$(bench_sign_in "$url" "$data" "bench-$tag@school.test")
  bench_reviews "$url" "$token" "$work/$tag.reviews"
  echo "$token"
}

start sqlite "$A_CPUS"
sqlite_token=$(prepare "$url_sqlite" "$work/sqlite" sqlite)
start pga "$A_CPUS" --database "$db"
cp "$work/pga/secret.key" "$work/key"
start pgb "$B_CPUS" --database "$db"
pg_token=$(prepare "$url_pga" "$work/pga" pg)

: >"$RAW"
# what token reviews-file connections url... : one wrk per url, connections split evenly; sums the rates
load() {
  local what=$1 tok=$2 reviews=$3 conns=$4; shift 4
  local n=$# per=$((conns / $#)) i=0 outs=() script=() first path
  first=$(head -1 "$reviews" | cut -d' ' -f1)
  if [ "$what" = read ]; then path="/api/reviews/$first"; else script=(-s bench/wrk/mixed.lua); path=/; fi
  for u in "$@"; do
    TOKEN=$tok REVIEWS=$reviews taskset -c "$WRK_CPUS" wrk -t2 -c"$per" -d"${DURATION}s" --latency --timeout 10s \
      -H "Authorization: Bearer $tok" "${script[@]}" "$u$path" >"$work/wrk.$i" &
    outs+=($!); i=$((i + 1))
  done
  wait "${outs[@]}"
  for j in $(seq 0 $((n - 1))); do cat "$work/wrk.$j"; done
}
fig() {  # wrk outputs (one or more) -> "N req/s, p50, p99 (worst), errors"
  awk '
    /Requests\/sec/ {rps += $2}
    /^ +50%/ {p50 = p50 (p50 ? "/" : "") $2}
    /^ +99%/ {p99 = p99 (p99 ? "/" : "") $2}
    /Non-2xx/ {bad += $5}
    /Socket errors/ {sock = sock " " $0}
    END {printf "%.0f req/s, p50 %s, p99 %s%s%s", rps, p50, p99, bad ? ", non-2xx " bad : "", sock}'
}
declare -A F
run() {  # key what token reviews urls...
  local key=$1; shift
  local out
  out=$(load "$1" "$2" "$3" "$CONNS" "${@:4}")
  { echo "--- $key"; echo "$out"; } >>"$RAW"
  F[$key]=$(fig <<<"$out")
}
load_avg=$(cut -d' ' -f1-3 /proc/loadavg)
for what in read mixed; do
  run "sqlite-$what" $what "$sqlite_token" "$work/sqlite.reviews" "$url_sqlite"
  run "pg1-$what" $what "$pg_token" "$work/pg.reviews" "$url_pga"
  run "pg2-$what" $what "$pg_token" "$work/pg.reviews" "$url_pga" "$url_pgb"
done
review_bytes=$(curl -sf -H "Authorization: Bearer $sqlite_token" "$url_sqlite/api/reviews/$(head -1 "$work/sqlite.reviews" | cut -d' ' -f1)" | wc -c)
{
  echo "velmora-service on SQLite and on PostgreSQL: $CONNS connections in all, ${DURATION} s per run, loopback"
  echo "instances on cores $A_CPUS (and $B_CPUS for the second), PostgreSQL $("$PGBIN/postgres" --version | awk '{print $3}') on $PG_CPUS, wrk on $WRK_CPUS"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before: $load_avg (a shared machine)"
  [ -n "${PG_EXTRA:-}" ] && echo "PostgreSQL options added: $PG_EXTRA"
  echo
  printf '%-40s | %-50s | %s\n' "setup" "GET /api/reviews/{id} ($review_bytes B)" "mixed: 90% reads, 10% writes, 32 reviews"
  printf '%-40s | %-50s | %s\n' "one instance, SQLite" "${F[sqlite-read]}" "${F[sqlite-mixed]}"
  printf '%-40s | %-50s | %s\n' "one instance, PostgreSQL" "${F[pg1-read]}" "${F[pg1-mixed]}"
  printf '%-40s | %-50s | %s\n' "two instances, one PostgreSQL" "${F[pg2-read]}" "${F[pg2-mixed]}"
  echo
  echo "p50/p99 of two instances are given per instance."
} | tee "$OUT"
