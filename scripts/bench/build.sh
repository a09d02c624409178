#!/usr/bin/env bash
# Build and test times of `make test` from a fresh clone of this checkout, with the system's
# packages already installed: the whole run, each of its steps, and a second `make test` in
# the same clone, once for each set of cores in BUILD_BENCH_CORES (taskset lists; default
# "0,1" and every core). Each figure is printed beside the time it took before batched
# compiling, and the run's goal. Takes an hour or more; `make bench-build` runs it.
# The clone's web packages are installed before the clock starts. BUILD_BENCH_PRIVATE_NET=1
# runs each `make test` in a network namespace of its own (needs root), so that the page
# tests' fixed port never meets another run on a shared machine; a device without a carrier
# gives it the private network address that remote access looks for. BUILD_BENCH_AGAIN=0
# leaves out the second `make test`.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$(pwd)
all_cores="0-$(($(nproc) - 1))"
read -r -a core_sets <<<"${BUILD_BENCH_CORES:-0,1 $all_cores}"

# Before batched compiling (the issue's figures): two cores, eight cores.
declare -A before=([2]="50 min 36 s, failed" [8]="22 min 46 s")
declare -A goal=([2]="35 min" [8]="12 min")

children_cpu() { awk -v tick="$(getconf CLK_TCK)" '{ print ($16 + $17) / tick }' "/proc/$$/stat"; }
in_net() {
  if [ "${BUILD_BENCH_PRIVATE_NET:-0}" = 1 ]; then
    unshare -n bash -c 'ip link set lo up && ip tuntap add dev velmora0 mode tun &&
      ip addr add 10.213.0.1/24 dev velmora0 && ip link set velmora0 up && exec "$@"' in_net "$@"
  else
    "$@"
  fi
}
minutes() { awk -v s="$1" 'BEGIN { printf "%d min %02d s", s / 60, s % 60 }'; }

for cores in "${core_sets[@]}"; do
  count=$(taskset -c "$cores" nproc)
  work=$(mktemp -d)
  git clone --quiet "$source" "$work/clone"
  log="$work/make-test.log"
  (cd "$work/clone" && make --silent setup) >"$work/setup.log" 2>&1
  echo "== make test on $count cores ($cores), fresh clone in $work/clone"
  started=$EPOCHREALTIME cpu=$(children_cpu)
  status=0
  (cd "$work/clone" && in_net taskset -c "$cores" make test) >"$log" 2>&1 || status=$?
  wall=$(awk -v a="$EPOCHREALTIME" -v b="$started" 'BEGIN { print a - b }')
  spent=$(awk -v a="$(children_cpu)" -v b="$cpu" 'BEGIN { print a - b }')
  verdict=passed
  ((status == 0)) || verdict="FAILED (log: $log)"
  printf '%-44s %-18s CPU %-14s before: %-22s goal: at most %s\n' "make test, $count cores: $verdict" \
    "$(minutes "$wall")" "$(minutes "$spent")" "${before[$count]:-not measured}" \
    "${goal[$count]:-none set}"
  # The steps, as make test printed them.
  grep -E '^(==> .*\(|sanitized build:|sanitized unit tests:|request fuzzer:|native build:|web build:)' \
    "$log" | sed 's/^/    /' || true

  if [ "${BUILD_BENCH_AGAIN:-1}" = 0 ]; then
    [ "$status" -ne 0 ] || rm -rf "$work"
    continue
  fi
  started=$EPOCHREALTIME
  (cd "$work/clone" && in_net taskset -c "$cores" make test) >"$work/again.log" 2>&1 || true
  compiled=$(grep -cE 'Building CXX|Linking CXX' "$work/again.log" || true)
  wall=$(awk -v a="$EPOCHREALTIME" -v b="$started" 'BEGIN { print a - b }')
  printf '%-44s %-18s files compiled or linked: %s (goal: 0)\n' "second make test, $count cores" \
    "$(minutes "$wall")" "$compiled"
  [ "$status" -ne 0 ] || rm -rf "$work"
done
