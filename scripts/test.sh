#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite; exits non-zero if any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test || exit 1
export VELMORA_CMAKE_ARGS="-DVELMORA_WERROR=ON ${VELMORA_CMAKE_ARGS:-}"
bash scripts/build.sh || { echo "build failed"; exit 1; }

failed=()
suite() {
  local name=$1 start=$SECONDS; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok ($((SECONDS - start)) s)"; else echo "=== $name: FAILED ($((SECONDS - start)) s)"; failed+=("$name"); fi
}

suite "typecheck" npm run --silent typecheck
# The layout and the linters: a file off the layout (scripts/format.sh lays it out) or a finding fails.
suite "format (clang-format, prettier)" bash scripts/format.sh --check
suite "lint (oxlint, clang-tidy)" bash scripts/lint.sh
suite "C++ tests (ctest)" ctest --test-dir build --output-on-failure -j"$(nproc)"
suite "interface tests (vitest)" npx vitest run
suite "end-to-end (playwright, chromium)" npx playwright test -c tests/e2e/playwright.config.ts
# Run through bash: a lost exec bit must not skip the suite.
suite "desktop smoke (xvfb)" bash tests/smoke/run.sh
# Under CI=true (a throwaway machine) the packages are installed, upgraded and purged for real.
suite "packages (cpack, dpkg)" bash tests/package/run.sh

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
