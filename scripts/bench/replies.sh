#!/usr/bin/env bash
# Memory growth of the desktop shell over 500 streamed replies in one session, from a fake
# provider through the shell's own sidecar. Runs under Xvfb with a session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node scripts/bench/replies.mjs 2> >(grep -v "dbus-daemon" >&2)
