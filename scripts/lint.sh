#!/usr/bin/env bash
# The linters: oxlint (.oxlintrc.json: ESLint's and typescript-eslint's correctness rules, which
# typescript-eslint itself cannot run with the TypeScript 7 compiler) over the interface, the tests
# and the Node scripts, and clang-tidy's bugprone checks (.clang-tidy) over the service and the
# shell, from the compile commands of build/. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
failed=0
[ -x node_modules/.bin/oxlint ] || { echo "lint: oxlint is missing (npm ci installs it from the lock)"; exit 1; }
node_modules/.bin/oxlint -c .oxlintrc.json --deny-warnings src tests bench scripts vite.config.ts || failed=1

CLANG_TIDY=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
[ -n "$CLANG_TIDY" ] || { echo "lint: clang-tidy is missing (scripts/deps.sh --test installs it)"; exit 1; }
[ -f build/compile_commands.json ] || { echo "lint: build/compile_commands.json is missing (run scripts/build.sh)"; exit 1; }
mapfile -t sources < <(git ls-files -- 'service/src/*.cpp' 'src/shell/*.cpp' 'src/main/*.cpp' |
  grep -v -e '_test\.cpp$' -e '_main\.cpp$' | while read -r f; do grep -q "\"file\": \"$PWD/$f\"" build/compile_commands.json && echo "$f"; done)
log=$(mktemp)
printf '%s\n' "${sources[@]}" | xargs -P "${VELMORA_JOBS:-3}" -n 4 "$CLANG_TIDY" -p build --quiet >"$log" 2>/dev/null || true
if grep -q 'warning:\|error:' "$log"; then
  grep -A3 'warning:\|error:' "$log"
  echo "lint: $(grep -c 'warning:\|error:' "$log") clang-tidy findings"
  failed=1
fi
rm -f "$log"
exit "$failed"
