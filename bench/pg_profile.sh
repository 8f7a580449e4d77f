#!/usr/bin/env bash
# Where PostgreSQL spends the mixed load (bench/wrk/mixed.lua) of one or two instances: what its
# backends wait on (pg_stat_activity sampled every 5 ms by the server itself), the statements by
# time (pg_stat_statements), and a perf profile of each instance and of the server's cores.
# Pinned as bench/service_load.sh: instances on 0,1 and 2,3, PostgreSQL on 4-7, wrk on 8-11.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
#   INSTANCES            1 or 2 (default 2)
#   DURATION             seconds of load (default 10)
#   CONNS                connections in all (default 64)
#   PERF                 1 records perf (call graphs by frame pointer) for 5 s mid-run
#   PG_EXTRA             more server options
# Take the bench lock around it: flock /tmp/velmora-bench.lock bench/pg_profile.sh
# Prints the figures; the perf reports stay in the folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
INSTANCES=${INSTANCES:-2}
DURATION=${DURATION:-10}
CONNS=${CONNS:-64}
A_CPUS=0,1; B_CPUS=2,3; PG_CPUS=4-7; WRK_CPUS=8-11
for t in wrk taskset curl node; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d /tmp/velmora-pgprof-XXXXXX)
out=${PROFILE_OUT:-$work/out}
mkdir -p "$out"
as=""
if [ "$(id -u)" = 0 ]; then chown postgres "$work"; chmod 755 "$work"; as="runuser -u postgres --"; fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  $as "$PGBIN/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null 2>&1 || true
  [ -n "${PROFILE_OUT:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
$as "$PGBIN/initdb" -D "$work/pg" -U velmora -A trust -E UTF8 --locale=C >"$work/initdb.log" 2>&1
$as taskset -c "$PG_CPUS" "$PGBIN/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w \
  -o "-k $work -c listen_addresses='' -c max_connections=200 -c shared_preload_libraries=pg_stat_statements \
      -c log_lock_waits=on -c deadlock_timeout=5ms ${PG_EXTRA:-}" start >/dev/null
psql() { $as "$PGBIN/psql" -h "$work" -U velmora -X -q "$@"; }
psql -d postgres -c "CREATE DATABASE bench"
psql -d bench -c "CREATE EXTENSION pg_stat_statements"
db="postgresql:///bench?host=$work&user=velmora"

start() {  # name cpus
  local name=$1 cpus=$2
  mkdir -p "$work/$name"
  [ -f "$work/key" ] && cp "$work/key" "$work/$name/secret.key"
  taskset -c "$cpus" "$BIN" --listen 127.0.0.1:0 --data "$work/$name" --web-root "$work" --database "$db" \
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
start pa "$A_CPUS"
cp "$work/pa/secret.key" "$work/key"
urls=("$url_pa")
if [ "$INSTANCES" = 2 ]; then start pb "$B_CPUS"; urls+=("$url_pb"); fi
token=$(sign_in "$url_pa" "$work/pa" "bench@school.test")
: >"$work/reviews"
for _ in $(seq 1 32); do
  id=$(curl -sf -H "Authorization: Bearer $token" -H "$json" --data-binary @"$work/import.json" "$url_pa/api/reviews/import" | grep -o '[0-9]\+')
  q=$(curl -sf -H "Authorization: Bearer $token" "$url_pa/api/reviews/$id" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).review.questions[0].id))')
  echo "$id $q" >>"$work/reviews"
done
psql -d bench -c "SELECT pg_stat_statements_reset()" >/dev/null
psql -d bench -c "CREATE TABLE waits(ev text)"
per=$((CONNS / ${#urls[@]})); i=0; wrks=()
for u in "${urls[@]}"; do
  TOKEN=$token REVIEWS=$work/reviews taskset -c "$WRK_CPUS" wrk -t$((4 / ${#urls[@]})) -c"$per" -d"${DURATION}s" --latency \
    --timeout 10s -s bench/wrk/mixed.lua "$u/" >"$work/wrk.$i" &
  wrks+=($!); i=$((i + 1))
done
# Samples from the second second on, for the run's middle.
samples=$(( (DURATION - 3) * 200 ))
(sleep 1; psql -d bench -c "DO \$\$ BEGIN FOR i IN 1..$samples LOOP
   INSERT INTO waits SELECT coalesce(wait_event_type || ':' || wait_event, 'CPU') || ' (' || state || ')'
     FROM pg_stat_activity WHERE backend_type = 'client backend' AND state <> 'idle' AND pid <> pg_backend_pid();
   PERFORM pg_sleep(0.005); END LOOP; END \$\$") &
sampler=$!
perfs=()
if [ "${PERF:-0}" = 1 ]; then
  sleep $((DURATION / 2 - 2))
  perf record -F 1999 -g -o "$out/pa.data" -p "$pid_pa" -- sleep 5 >/dev/null 2>&1 &
  perfs+=($!)
  if [ "$INSTANCES" = 2 ]; then perf record -F 1999 -g -o "$out/pb.data" -p "$pid_pb" -- sleep 5 >/dev/null 2>&1 & perfs+=($!); fi
  perf record -F 999 -g -o "$out/pg.data" -C "$PG_CPUS" -- sleep 5 >/dev/null 2>&1 &
  perfs+=($!)
fi
wait "${wrks[@]}"
wait "$sampler" || true
for p in "${perfs[@]}"; do wait "$p" || true; done
echo "== wrk (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for j in $(seq 0 $((i - 1))); do grep -E "Requests/sec|99%|Non-2xx" "$work/wrk.$j"; done
echo "== what active backends were doing (share of samples)"
psql -d bench -A -F' | ' -c "SELECT round(100.0 * count(*) / sum(count(*)) OVER (), 1) AS pct, ev FROM waits GROUP BY ev ORDER BY 1 DESC LIMIT 15"
echo "== statements by total time"
psql -d bench -A -F' | ' -c "SELECT round(total_exec_time::numeric, 0) AS ms, calls, round(mean_exec_time::numeric, 3) AS mean_ms,
  left(regexp_replace(query, '\s+', ' ', 'g'), 110) AS query FROM pg_stat_statements ORDER BY total_exec_time DESC LIMIT 15"
echo "== lock waits logged (over 5 ms)"
grep -c "still waiting" "$work/pg.log" || true
grep "still waiting" "$work/pg.log" | sed 's/.*still waiting for //; s/ on .*//; s/after [0-9.]* ms//' | sort | uniq -c | sort -rn | head -5
grep -A1 "still waiting" "$work/pg.log" | grep -o "STATEMENT:.*" | cut -c1-120 | sort | uniq -c | sort -rn | head -5 || true
if [ "${PERF:-0}" = 1 ]; then
  for f in pa pb pg; do
    [ -f "$out/$f.data" ] || continue
    perf report -i "$out/$f.data" --no-children --percent-limit 1.5 --stdio 2>/dev/null | grep -E '^ +[0-9.]+%' | head -25 >"$out/$f.self.txt"
    perf report -i "$out/$f.data" --children --percent-limit 4 --stdio 2>/dev/null | grep -E '^ +[0-9.]+%' | head -40 >"$out/$f.children.txt"
    echo "== perf $f: self"; cat "$out/$f.self.txt"
  done
  echo "perf data and reports in $out"
fi
