#!/usr/bin/env bash
# clang-tidy over every C++ source of the shell and the sidecar (`make tidy`), with the
# checks of .clang-tidy; any finding fails it. It reads the compile commands of a build
# folder of its own, configured without batches and precompiled headers, so that each entry
# is one of our files as it is. TIDY_BUILD names the folder, JOBS the files checked at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TIDY_BUILD:-build-tidy}
jobs=${JOBS:-$(nproc)}
start=$SECONDS

# Configuring writes the compile commands; nothing needs building: no source of ours
# includes a generated file.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_UNITY_BUILD=OFF -DVELMORA_PRECOMPILED_HEADERS=OFF >/dev/null

mapfile -t files < <(git ls-files 'shell/*.cpp' 'sidecar/*.cpp')
logs="$build/tidy-logs"
rm -rf "$logs"
mkdir -p "$logs"

# One file: its findings go to a log of its own, printed whole when the file is done, so that
# the outputs of files checked at once do not interleave. The warning options that clang does
# not know (g++'s -Wshadow=local) would be findings themselves.
check_one() {
  local file=$1 log
  log="$logs/$(echo "$file" | tr / _).log"
  if ! clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "$file" \
    >"$log" 2>&1; then
    echo "$file" >>"$logs/failed"
  fi
  grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$log" || true
}
export -f check_one
export build logs

printf '%s\0' "${files[@]}" | xargs -0 -r -n 1 -P "$jobs" bash -c 'check_one "$1"' _

# A finding in a header shows in every file that includes it: each is counted once.
findings=$(cat "$logs"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sort -u | wc -l)
failed=0
[ -f "$logs/failed" ] && failed=$(wc -l <"$logs/failed")
elapsed=$((SECONDS - start))
if ((findings || failed)); then
  echo "clang-tidy: $findings findings, $failed of ${#files[@]} files failed ($((elapsed / 60))m$((elapsed % 60))s)"
  exit 1
fi
echo "clang-tidy: ${#files[@]} files checked, no findings ($((elapsed / 60))m$((elapsed % 60))s)"
