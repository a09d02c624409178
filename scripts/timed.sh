#!/usr/bin/env bash
# timed.sh NAME COMMAND...: runs the command, then prints "NAME: W s (CPU C s)": its wall time
# and the CPU time of the processes it ran. Exits with the command's status.
set -uo pipefail
name=$1
shift
started=$EPOCHREALTIME
"$@"
status=$?
awk -v name="$name" -v now="$EPOCHREALTIME" -v started="$started" -v tick="$(getconf CLK_TCK)" \
  '{ printf "%s: %.1f s (CPU %.1f s)\n", name, now - started, ($16 + $17) / tick }' "/proc/$$/stat"
exit $status
