# Sourced by the bench scripts: the set-up they share. A service started on a free loopback port
# and waited for, a teacher signed in with the code from its outbox, and a PostgreSQL server of
# the run's own. The scripts run with `set -euo pipefail`; these keep to it.

# bench_url STDOUT [TRIES]: once the service writing STDOUT prints its listening line (looked for
# every 50 ms, TRIES times, 200 unless given), its address.
bench_url() {
  for _ in $(seq 1 "${2:-200}"); do grep -q listening "$1" && break; sleep 0.05; done
  grep -o 'http://[0-9.:]*' "$1"
}

# bench_start NAME BIN CPUS [FLAGS...]: BIN on CPUS with its data in $work/NAME (given the key in
# $work/key when there is one) and its output beside it; sets pid_NAME and url_NAME, adds to pids.
bench_start() {
  local name=$1 bin=$2 cpus=$3
  shift 3
  mkdir -p "$work/$name"
  [ -f "$work/key" ] && cp "$work/key" "$work/$name/secret.key"
  taskset -c "$cpus" "$bin" --listen 127.0.0.1:0 --data "$work/$name" --web-root "$work" "$@" \
    >"$work/$name/stdout" 2>"$work/$name/stderr" &
  pids+=($!)
  eval "pid_$name=$!"
  eval "url_$name=$(bench_url "$work/$name/stdout")"
}

# bench_sign_in URL DATA EMAIL: the token of EMAIL, signed in at the service on URL (its data in
# DATA) with the code it mailed.
bench_sign_in() {
  curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$3\",\"purpose\":\"login\"}" "$1/api/auth/send-code" >/dev/null
  local code=""
  for _ in $(seq 1 100); do
    code=$(grep -s "\"to\":\"$3\"" "$2/outbox.jsonl" | grep -o '验证码是 [0-9]\{6\}' | tail -1 | grep -o '[0-9]\{6\}' || true)
    [ -n "$code" ] && break
    sleep 0.05
  done
  curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$3\",\"code\":\"$code\"}" "$1/api/auth/login" |
    sed 's/.*"token":"\([^"]*\)".*/\1/'
}

# bench_reviews URL TOKEN FILE: 32 reviews imported at URL from $work/import.json (the paper of
# bench/review_paper.mjs), written to FILE as lines "REVIEW-ID FIRST-QUESTION-ID".
bench_reviews() {
  local id q
  : >"$3"
  for _ in $(seq 1 32); do
    id=$(curl -sf -H "Authorization: Bearer $2" -H 'Content-Type: application/json' --data-binary @"$work/import.json" \
      "$1/api/reviews/import" | grep -o '[0-9]\+')
    q=$(curl -sf -H "Authorization: Bearer $2" "$1/api/reviews/$id" |
      node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).review.questions[0].id))')
    echo "$id $q" >>"$3"
  done
}

# bench_pg_owner WORK: run as root, the PostgreSQL server is the postgres user's: WORK becomes its,
# and `as` runs a command as that user (nothing is changed otherwise).
bench_pg_owner() {
  as=""
  if [ "$(id -u)" = 0 ]; then
    chown postgres "$1"
    chmod 755 "$1"
    as="runuser -u postgres --"
  fi
}

# bench_pg_start WORK CPUS [OPTIONS]: a new PostgreSQL server (of $PGBIN) in WORK/pg on CPUS,
# listening only on its socket in WORK; OPTIONS are more of its settings ("-c name=value ...").
bench_pg_start() {
  $as "$PGBIN/initdb" -D "$1/pg" -U velmora -A trust -E UTF8 --locale=C >"$1/initdb.log" 2>&1
  $as taskset -c "$2" "$PGBIN/pg_ctl" -D "$1/pg" -l "$1/pg.log" -w \
    -o "-k $1 -c listen_addresses='' ${3:-}" start >/dev/null
}

# bench_pg_stop WORK: stops the server of WORK/pg, if it runs.
bench_pg_stop() { $as "$PGBIN/pg_ctl" -D "$1/pg" -m fast -w stop >/dev/null 2>&1 || true; }
