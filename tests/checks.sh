# Sourced by the suites written in shell (tests/smoke/run.sh, tests/package/run.sh): each check
# prints "ok   NAME" or "FAIL NAME" and is counted in `passed` or `failed`; the waits are bounded,
# looking for a state every tenth of a second.
passed=0
failed=0
check() { # NAME COMMAND...: one check
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}
same() { # ACTUAL EXPECTED
  [ "$1" = "$2" ] && return 0
  echo "     got:      $1"
  echo "     expected: $2"
  return 1
}
wait_for() { # FILE PATTERN [TENTHS]: waits until a line of FILE matches
  local i
  for ((i = 0; i < ${3:-200}; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
until_ok() { # TENTHS COMMAND...: runs COMMAND every tenth of a second until it succeeds
  local i n=$1
  shift
  for ((i = 0; i < n; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
