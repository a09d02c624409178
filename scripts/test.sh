#!/usr/bin/env bash
# Runs every suite, each printing its own summary, and fails when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
failed=()

# CPU seconds (user and system) of this script's finished child processes so far.
children_cpu() { awk -v tick="$(getconf CLK_TCK)" '{ print ($16 + $17) / tick }' "/proc/$$/stat"; }

suite() {
  local name=$1
  shift
  echo "==> $name"
  local started=$EPOCHREALTIME cpu
  cpu=$(children_cpu)
  local verdict=passed
  "$@" || verdict=FAILED
  [ "$verdict" = passed ] || failed+=("$name")
  awk -v name="$name" -v verdict="$verdict" -v wall="$EPOCHREALTIME" -v started="$started" \
    -v cpu="$(children_cpu)" -v cpu0="$cpu" \
    'BEGIN { printf "==> %s: %s (%.1f s, CPU %.1f s)\n", name, verdict, wall - started, cpu - cpu0 }'
}

has_desktop_tests() {
  ctest --test-dir "$BUILD" -N -L desktop 2>/dev/null | grep -q "Total Tests: [1-9]"
}

suite "static checks" scripts/lint.sh
suite "native unit tests (ctest)" ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" -LE desktop
suite "sanitized native tests and request fuzzer" scripts/sanitized.sh
suite "interface unit tests (vitest)" npx vitest run
if compgen -G "e2e/*.e2e.ts" >/dev/null; then
  suite "page tests (playwright)" npm run --silent e2e
fi
if has_desktop_tests; then
  suite "desktop tests (xvfb)" xvfb-run -a -s "-screen 0 1600x1000x24" \
    dbus-run-session -- ctest --test-dir "$BUILD" --output-on-failure -L desktop
fi

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
