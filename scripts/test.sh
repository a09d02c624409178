#!/usr/bin/env bash
# Builds the native programs twice (plain, and sanitized in build-asan/) and runs every suite;
# fails when any step failed. Steps run side by side: both builds start at once, and each
# suite starts as soon as what it runs is built and a runner is free, so that the cores a
# suite leaves idle while it waits on its programs go to the builds. A step's output is
# printed whole when it ends, with its wall and CPU time.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BUILD=${BUILD:-build}
export BUILD_SANITIZED=${BUILD_SANITIZED:-build-asan}
cores=$(nproc)
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
trap 'trap - INT TERM; kill 0; exit 130' INT TERM

# Suites run one at a time on a small machine, where a suite's own parallel work and the
# builds fill the cores; a larger machine runs two (three from 12 cores) side by side.
runners=$((cores / 4))
((runners >= 1)) || runners=1
((runners <= 3)) || runners=3
# The builds take what the suites leave: a suite's programs keep the time limits they were
# made for. On a small machine the plain build goes first, since most suites wait for it, and
# the sanitized build takes what the plain build leaves idle; from six cores on the two share
# the cores alike.
plain_nice=10
sanitized_nice=10
((cores >= 6)) || sanitized_nice=19
# A compiler process takes 1 to 2 GiB: the two builds together run at most one for each
# 1.5 GiB of available memory.
memory_jobs=$(awk '/^MemAvailable:/ { printf "%d", $2 / (1536 * 1024) }' /proc/meminfo)
plain_jobs=$cores
((plain_jobs <= memory_jobs)) || plain_jobs=$memory_jobs
((plain_jobs >= 1)) || plain_jobs=1
sanitized_jobs=$((memory_jobs - plain_jobs))
((sanitized_jobs <= cores)) || sanitized_jobs=$cores
((sanitized_jobs >= 1)) || sanitized_jobs=1

# CPU seconds (user and system) of the finished child processes of the (sub)shell PID.
children_cpu() { awk -v tick="$(getconf CLK_TCK)" '{ print ($16 + $17) / tick }' "/proc/$1/stat"; }

# step NAME COMMAND...: runs the command with its output in a log, prints the log whole, then
# the verdict, and leaves the status for the steps that wait on this one.
step() {
  local name=$1
  shift
  local log="$state/$name.log" started=$EPOCHREALTIME me=$BASHPID cpu verdict=passed status
  cpu=$(children_cpu "$me")
  "$@" >"$log" 2>&1
  status=$?
  ((status == 0)) || verdict=FAILED
  {
    flock 9
    echo "==> $name"
    cat "$log"
    awk -v name="$name" -v verdict="$verdict" -v wall="$EPOCHREALTIME" -v started="$started" \
      -v cpu="$(children_cpu "$me")" -v cpu0="$cpu" \
      'BEGIN { printf "==> %s: %s (%.1f s, CPU %.1f s)\n", name, verdict, wall - started, cpu - cpu0 }'
  } 9>>"$state/print.lock"
  echo "$status" >"$state/$name.status"
}

# Status of a finished step, or nothing while it runs.
status_of() { cat "$state/$1.status" 2>/dev/null; }

run_builds() {
  (step "native build" nice -n "$plain_nice" make --no-print-directory native JOBS="$plain_jobs") &
  (step "sanitized build" nice -n "$sanitized_nice" scripts/sanitized.sh build "$sanitized_jobs") &
}

has_desktop_tests() {
  ctest --test-dir "$BUILD" -N -L desktop 2>/dev/null | grep -q "Total Tests: [1-9]"
}
# Runs the command with a loopback of its own where the system allows one (as root, or in a
# user namespace), else as it is.
own_loopback() {
  local enter
  for enter in "unshare -n" "unshare -rn"; do
    if $enter ip link set lo up 2>/dev/null; then
      $enter sh -c 'ip link set lo up && exec "$@"' own_loopback "$@"
      return
    fi
  done
  "$@"
}
# The desktop suite runs on a loopback of its own: WebKitWebDriver picks the port of the
# browser's inspector by binding port 0 and letting it go, and a server that a suite beside it
# starts meanwhile can take that port; the driver then waits on a peer that never answers.
desktop_tests() {
  if has_desktop_tests; then
    own_loopback xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
      ctest --test-dir "$BUILD" --output-on-failure -L desktop
  else
    echo "no desktop tests in this build"
  fi
}

# The suites in the order they are taken, each with the build it needs ("-" for none): the
# interface's tests hold its contract with the sidecar and the shell's command registry
# against the built programs.
suites=(
  "static checks|-|scripts/lint.sh"
  "interface unit tests (vitest)|native build|npx vitest run"
  "native unit tests (ctest)|native build|ctest --test-dir $BUILD --output-on-failure -j$cores -LE desktop"
  "page tests (playwright)|native build|npm run --silent e2e"
  "sanitized unit tests|sanitized build|scripts/sanitized.sh tests"
  "request fuzzer|sanitized build|scripts/sanitized.sh fuzz"
  "desktop tests (xvfb)|native build|desktop_tests"
)

not_run() {
  echo "not run: the $1 failed"
  return 1
}

# A runner takes the first suite not yet taken whose build has ended, until none is left; a
# suite whose build failed fails without running.
runner() {
  local entry name needs command taken left
  while :; do
    taken="" left=0
    {
      flock 8
      for entry in "${suites[@]}"; do
        IFS='|' read -r name needs command <<<"$entry"
        [ -e "$state/$name.taken" ] && continue
        left=1
        if [ "$needs" = - ] || [ -n "$(status_of "$needs")" ]; then
          touch "$state/$name.taken"
          taken=$entry
          break
        fi
      done
    } 8>>"$state/take.lock"
    if [ -z "$taken" ]; then
      ((left)) || return 0
      sleep 1
      continue
    fi
    IFS='|' read -r name needs command <<<"$taken"
    if [ "$needs" != - ] && [ "$(status_of "$needs")" != 0 ]; then
      step "$name" not_run "$needs"
      continue
    fi
    # shellcheck disable=SC2086 # the command is a list of words
    step "$name" $command
  done
}

echo "==> $cores cores: $runners suite runner(s); builds with $plain_jobs and $sanitized_jobs jobs"
run_builds
for ((i = 0; i < runners; i++)); do runner & done
wait

failed=()
for entry in "native build" "sanitized build" "${suites[@]}"; do
  name=${entry%%|*}
  [ "$(status_of "$name")" = 0 ] || failed+=("$name")
done
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
