#!/usr/bin/env bash
# Start-up to first paint and resident memory of the shell against a bare GTK + WebKitGTK
# program showing the same page (the floor). Runs under Xvfb with a session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node scripts/bench/desktop.mjs 2> >(grep -v "dbus-daemon" >&2)
