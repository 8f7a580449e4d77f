#!/usr/bin/env bash
# Lays out the tracked sources: clang-format for C++ (.clang-format), Prettier for the interface,
# the end-to-end runs, the Node scripts and the style sheets (.prettierrc.json). `--check` changes
# nothing and fails, naming the files, when any is not laid out so.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1

CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
[ -n "$CLANG_FORMAT" ] || { echo "format: clang-format is missing (scripts/deps.sh --test installs it)"; exit 1; }
[ -x node_modules/.bin/prettier ] || { echo "format: prettier is missing (npm ci installs it from the lock)"; exit 1; }

mapfile -d '' cxx < <(git ls-files -z -- '*.cpp' '*.h')
mapfile -d '' web < <(git ls-files -z -- '*.ts' '*.tsx' '*.js' '*.mjs' '*.css' 'index.html' 'package.json' \
  'tsconfig.json' '.prettierrc.json' '.oxlintrc.json' ':!:service/tests/fixtures/**')

if [ "$check" = 1 ]; then
  failed=0
  off=$("$CLANG_FORMAT" --dry-run "${cxx[@]}" 2>&1 | grep -oE '^[^ :]+\.(cpp|h):[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u || true)
  [ -z "$off" ] || { printf 'not formatted: %s\n' $off; failed=1; }
  node_modules/.bin/prettier --check --log-level warn "${web[@]}" || failed=1
  exit "$failed"
fi
"$CLANG_FORMAT" -i "${cxx[@]}"
node_modules/.bin/prettier --write --log-level warn "${web[@]}"
