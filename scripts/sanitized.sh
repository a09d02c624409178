#!/usr/bin/env bash
# The native unit tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a folder of their own, then the request fuzzer against the sanitized sidecar. Any
# sanitizer report, from the test programs or from the programs they start, fails the run.
#   scripts/sanitized.sh [all]      build, run the tests, then the fuzzer
#   scripts/sanitized.sh build [JOBS] | tests | fuzz    one step (make test runs them apart)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BUILD_SANITIZED=${BUILD_SANITIZED:-build-asan}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

# Every sanitized process writes its report to a file of its own here, so that a report from
# a sidecar that a test started and killed is not lost with that test's output.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="detect_stack_use_after_return=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"

# CPU seconds (user and system) of this script's finished child processes so far.
children_cpu() { awk -v tick="$(getconf CLK_TCK)" '{ print ($16 + $17) / tick }' "/proc/$$/stat"; }
step_done() { # name, start second, start CPU
  awk -v name="$1" -v s="$((SECONDS - $2))" -v cpu="$(children_cpu)" -v cpu0="$3" \
    'BEGIN { printf "%s: %d s (CPU %.0f s)\n", name, s, cpu - cpu0 }'
}

# Fails when any sanitized process of the step reported. A leak check that met a thread ending
# under it says that it could not read the thread's registers, and goes on: a note, not a finding.
no_reports() {
  local report found=0
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    grep -qvE '^==[0-9]+==Unable to get registers from thread [0-9]+\.$' "$report" || continue
    echo "==> sanitizer report $(basename "$report")"
    cat "$report"
    found=1
  done
  return "$found"
}

build() {
  local jobs=${1:-$JOBS} started=$SECONDS cpu generator=()
  cpu=$(children_cpu)
  [ -f "$BUILD_SANITIZED/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$BUILD_SANITIZED" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_SANITIZE=ON >/dev/null || return 1
  cmake --build "$BUILD_SANITIZED" -j"$jobs" --target sidecar_tests velmora-cli fake_mcp_stdio \
    request_fuzzer shell_tests headless_shell log_probe print_command_registry stub_sidecar \
    velmora-guard || return 1
  step_done "sanitized build" "$started" "$cpu"
}

tests() {
  local failed=0 started=$SECONDS cpu
  cpu=$(children_cpu)
  # The desktop tests need a display and drive GTK and WebKit, which are not instrumented.
  # Three tests run in the plain build only:
  # - a fast migration must end within the shell's one-second loading deadline, which
  #   sanitized programs on a busy machine miss;
  # - running out of descriptors on purpose makes the sanitizer's own memory probe (it needs
  #   a pipe) fail, and it then reports valid objects as having no type;
  # - the memory a long session's replies leave behind: AddressSanitizer holds freed memory
  #   back in its quarantine, so the sanitized sidecar never gives it back.
  # Half the cores run tests at once, and at least two: the sanitized programs are slow and
  # the tests hold time limits made for the plain ones, but one test at a time leaves one of
  # two cores idle while a test waits on the programs it drives.
  local test_jobs=$(((JOBS + 1) / 2))
  ((test_jobs >= 2)) || test_jobs=2
  ctest --test-dir "$BUILD_SANITIZED" --output-on-failure -j"$test_jobs" -LE desktop \
    --timeout 600 -E '^(Startup\.AFastMigrationShowsNoLoadingWindow|Descriptors\.RunningOutIsLoggedNowAndThen|ReplyMemory\.RunsOverALongHistoryLeaveNoMemoryBehind)$' ||
    failed=1
  step_done "sanitized unit tests" "$started" "$cpu"
  no_reports || failed=1
  return $failed
}

fuzz() {
  local failed=0 started=$SECONDS cpu
  cpu=$(children_cpu)
  "$BUILD_SANITIZED/bin/request_fuzzer" --seconds "$FUZZ_SECONDS" || failed=1
  step_done "request fuzzer" "$started" "$cpu"
  no_reports || failed=1
  return $failed
}

case ${1:-all} in
  build) build "${2:-}" ;;
  tests) tests ;;
  fuzz) fuzz ;;
  all)
    build || exit 1
    status=0
    tests || status=1
    fuzz || status=1
    exit $status
    ;;
  *)
    echo "usage: scripts/sanitized.sh [all | build [JOBS] | tests | fuzz]" >&2
    exit 2
    ;;
esac
