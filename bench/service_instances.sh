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
as=""
if [ "$(id -u)" = 0 ]; then chown postgres "$work"; as="runuser -u postgres --"; fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  $as "$PGBIN/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
$as "$PGBIN/initdb" -D "$work/pg" -U velmora -A trust -E UTF8 --locale=C >"$work/initdb.log" 2>&1
$as taskset -c "$PG_CPUS" "$PGBIN/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w \
  -o "-k $work -c listen_addresses='' -c max_connections=100 ${PG_EXTRA:-}" start >/dev/null
$as "$PGBIN/psql" -h "$work" -U velmora -d postgres -qc "CREATE DATABASE bench" >/dev/null
db="postgresql:///bench?host=$work&user=velmora"

start() {  # name cpus [flags]: starts an instance, sets url_<name> and pid_<name>
  local name=$1 cpus=$2; shift 2
  mkdir -p "$work/$name"
  [ -f "$work/key" ] && cp "$work/key" "$work/$name/secret.key"
  taskset -c "$cpus" "$BIN" --listen 127.0.0.1:0 --data "$work/$name" --web-root "$work" "$@" \
    >"$work/$name/stdout" 2>"$work/$name/stderr" &
  pids+=($!)
  eval "pid_$name=$!"
  for _ in $(seq 1 200); do grep -q listening "$work/$name/stdout" && break; sleep 0.05; done
  eval "url_$name=$(grep -o 'http://[0-9.:]*' "$work/$name/stdout")"
}
json='Content-Type: application/json'
sign_in() {  # url data-folder email -> token
  curl -sf -H "$json" -d "{\"email\":\"$3\",\"purpose\":\"login\"}" "$1/api/auth/send-code" >/dev/null
  local code=""
  for _ in $(seq 1 100); do
    code=$(grep -s "\"to\":\"$3\"" "$2/outbox.jsonl" | grep -o '验证码是 [0-9]\{6\}' | tail -1 | grep -o '[0-9]\{6\}' || true)
    [ -n "$code" ] && break; sleep 0.05
  done
  curl -sf -H "$json" -d "{\"email\":\"$3\",\"code\":\"$code\"}" "$1/api/auth/login" | sed 's/.*"token":"\([^"]*\)".*/\1/'
}
node bench/review_paper.mjs >"$work/import.json"
prepare() {  # url data-folder -> writes $work/<tag>.reviews and prints the token
  local url=$1 data=$2 tag=$3 token id q
  token=$(sign_in "$url" "$data" "bench-$tag@school.test")
  : >"$work/$tag.reviews"
  for _ in $(seq 1 32); do
    id=$(curl -sf -H "Authorization: Bearer $token" -H "$json" --data-binary @"$work/import.json" "$url/api/reviews/import" | grep -o '[0-9]\+')
    q=$(curl -sf -H "Authorization: Bearer $token" "$url/api/reviews/$id" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).review.questions[0].id))')
    echo "$id $q" >>"$work/$tag.reviews"
  done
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
