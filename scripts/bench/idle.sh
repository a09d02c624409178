#!/usr/bin/env bash
# CPU and memory of the desktop shell at rest beside Chromium's app mode on the same screens.
# Runs under Xvfb with a session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node scripts/bench/idle.mjs 2> >(grep -v "dbus-daemon" >&2)
