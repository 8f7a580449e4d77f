#!/usr/bin/env bash
# What a request costs as the school grows: one teacher with 10, 1,000 and 10,000 reviews on
# SQLite and on PostgreSQL, and a district of 10,000 teachers with 1,000,000 reviews (and a session
# each) on PostgreSQL, made by bench/scale_data.sh. For each: wrk on the whole list, its first page,
# a page from the middle of the list, one review, and a password sign-in; requests/s, p50,
# p99, and p99 against the smallest database of the same store. The district's requests come from
# teachers picked at random, each with its own session and reviews.
# The service has cores 0-1, PostgreSQL 4-7, wrk 8-11; other work on the machine only slows the
# runs, so the figures are upper bounds of the cost.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
#   DURATION             seconds per wrk run (default 8)
#   PAGE                 rows per page (default 50; 10 compares pages of equal length down to 10 reviews)
#   CASES                which databases (default "sqlite:10 sqlite:1000 sqlite:10000 pg:10 pg:1000 pg:10000 district")
# Take the bench lock around it: flock /tmp/velmora-bench.lock bench/scale_bench.sh
# Figures go to stdout and bench/results/scale.txt, raw wrk outputs to bench/results/scale-raw.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
DURATION=${DURATION:-8}
PAGE=${PAGE:-50}
CASES=${CASES:-"sqlite:10 sqlite:1000 sqlite:10000 pg:10 pg:1000 pg:10000 district"}
SVC_CPUS=0,1; PG_CPUS=4-7; WRK_CPUS=8-11
OUT=${OUT:-bench/results/scale.txt}
RAW=${RAW:-bench/results/scale-raw.txt}
export PASSWORD=bench-password-2027
for t in wrk taskset curl psql sqlite3; do command -v $t >/dev/null || { echo "$t is missing"; exit 1; }; done
[ -x "$BIN" ] || { echo "no service binary at $BIN"; exit 1; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

work=$(mktemp -d /tmp/velmora-scale-XXXXXX)
bench_pg_owner "$work"
svc=""
cleanup() {
  [ -n "$svc" ] && { kill "$svc" 2>/dev/null || true; wait "$svc" 2>/dev/null || true; }
  bench_pg_stop "$work"
  rm -rf "$work"
}
trap cleanup EXIT
bench_pg_start "$work" "$PG_CPUS" "-c max_connections=100 -c shared_buffers=512MB -c max_wal_size=8GB"

: >"$RAW"
rows=()
summary() {  # wrk output -> "rps p50 p99"
  local rps p50 p99
  rps=$(grep 'Requests/sec' <<<"$1" | awk '{print $2}')
  p50=$(grep -E '^ +50%' <<<"$1" | awk '{print $2}')
  p99=$(grep -E '^ +99%' <<<"$1" | awk '{print $2}')
  echo "$rps $p50 $p99"
}
ms() {  # wrk's 1.23ms / 456.00us / 1.02s -> milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}
declare -A base
for c in $CASES; do
  store=${c%%:*}
  if [ "$c" = district ]; then store=pg; teachers=10000; reviews=1000000; label="district 10000 teachers, 1000000 reviews"
  else teachers=1; reviews=${c#*:}; label="$store, one teacher, $reviews reviews"; fi
  name=${c//:/-}
  mkdir -p "$work/$name"
  if [ "$store" = sqlite ]; then
    target=$work/$name; db_flag=()
    q() { sqlite3 "$target/velmora.db" "$1"; }
  else
    $as "$PGBIN/psql" -h "$work" -U velmora -d postgres -qc "CREATE DATABASE \"$name\"" >/dev/null
    target="postgresql:///$name?host=$work&user=velmora"; db_flag=(--database "$target")
    q() { psql -qtA "$target" -c "$1"; }
  fi
  t0=$(date +%s)
  read -r token one < <(bench/scale_data.sh "$store" "$target" "$teachers" "$reviews" | tail -1)
  made=$(( $(date +%s) - t0 ))
  size=$([ "$store" = sqlite ] && du -sh "$target/velmora.db" | cut -f1 || q "SELECT pg_size_pretty(pg_database_size(current_database()))")

  # Who asks: the first teacher alone, or 1,000 teachers of the district with a review each.
  if [ "$c" = district ]; then
    q "SELECT 'tok' || owner_id || ' ' || min(id) || ' t' || owner_id FROM reviews WHERE owner_id > 1 GROUP BY owner_id ORDER BY random() LIMIT 1000" >"$work/who"
  else
    echo "$token $one bench@school.test" >"$work/who"
  fi
  mid=$(q "SELECT updated_ms || '.' || id FROM reviews WHERE owner_id = 1 ORDER BY updated_ms DESC, id DESC LIMIT 1 OFFSET $(( (reviews / teachers) / 2 ))")
  lua() {  # kind -> a wrk script that spreads requests over the askers
    {
      echo "local who = {"
      awk '{ printf "{\"%s\", \"%s\", \"%s\"},\n", $1, $2, $3 }' "$work/who"
      echo "}"
      cat <<LUA
request = function()
  local w = who[math.random(#who)]
  local kind = "$1"
  if kind == "signin" then
    return wrk.format("POST", "/api/auth/login-password", {["Content-Type"] = "application/json"},
      '{"account":"' .. w[3] .. '","password":"$PASSWORD"}')
  end
  local path = ({list = "/api/reviews", page = "/api/reviews?limit=$PAGE", mid = "/api/reviews?limit=$PAGE&after=$mid",
                 review = "/api/reviews/" .. w[2]})[kind]
  return wrk.format("GET", path, {["Authorization"] = "Bearer " .. w[1]})
end
LUA
    } >"$work/$1.lua"
  }
  taskset -c "$SVC_CPUS" "$BIN" --listen 127.0.0.1:0 --data "$work/$name" --web-root "$work" "${db_flag[@]}" \
    --client-passwords 1000000/1m >"$work/$name.stdout" 2>"$work/$name.stderr" &
  svc=$!
  url=$(bench_url "$work/$name.stdout")
  echo "== $label: made in ${made} s, $size" | tee -a "$RAW"
  for kind in list page mid review signin; do
    lua "$kind"
    conns=64; [ "$kind" = signin ] && conns=4
    out=$(taskset -c "$WRK_CPUS" wrk -t2 -c$conns -d"${DURATION}s" --latency -s "$work/$kind.lua" "$url")
    { echo "--- $kind"; echo "$out"; } >>"$RAW"
    read -r rps p50 p99 < <(summary "$out")
    non2xx=$(grep -o 'Non-2xx or 3xx responses: [0-9]*' <<<"$out" | grep -o '[0-9]*$' || echo 0)
    key="$store-$kind"
    [ -z "${base[$key]:-}" ] && base[$key]=$(ms "$p99")
    ratio=$(awk -v a="$(ms "$p99")" -v b="${base[$key]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    rows+=("$(printf '%-42s %-7s %10s %10s %10s %6s× %s' "$label" "$kind" "$rps" "$p50" "$p99" "$ratio" \
      "$([ "$non2xx" != 0 ] && echo "($non2xx not 2xx)")")")
  done
  kill "$svc"; wait "$svc" 2>/dev/null || true; svc=""
  [ "$store" = sqlite ] && rm -rf "$work/$name"
  [ "$store" = pg ] && $as "$PGBIN/psql" -h "$work" -U velmora -d postgres -qc "DROP DATABASE \"$name\"" >/dev/null
done
{
  echo "velmora-service as the school grows: wrk ${DURATION} s per run, 64 connections (sign-in 4), loopback;"
  echo "service on cores $SVC_CPUS, PostgreSQL $PG_CPUS, wrk $WRK_CPUS; $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "list: the whole list; page: its first $PAGE; mid: $PAGE from the middle; review: one review; signin: password sign-in"
  echo "p99× is against the smallest database of the same store (the district against pg, 10 reviews)"
  echo
  printf '%-42s %-7s %10s %10s %10s %7s\n' database route requests/s p50 p99 p99×
  printf '%s\n' "${rows[@]}"
} | tee "$OUT"
