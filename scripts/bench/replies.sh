#!/usr/bin/env bash
# Memory growth of the desktop shell over 500 streamed replies in one session, from a fake
# provider through the shell's own sidecar, and after switching to an empty session; each run
# in a home of its own, then the medians of BENCH_RUNS runs (3) beside their goals. Runs under
# Xvfb with a session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node scripts/bench/replies.mjs 2> >(grep -v "dbus-daemon" >&2)
