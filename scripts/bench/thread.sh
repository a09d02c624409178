#!/usr/bin/env bash
# The thread while a long reply streams in, from a fake provider through the real sidecar:
# first its render cost per piece, longest task and first paint in headless Chromium's trace,
# then on a display (Xvfb, a session bus of its own) the worst frame gap and the time to the
# stored reply in the desktop shell beside Chromium's window and a bare WebKitGTK window.
set -euo pipefail
cd "$(dirname "$0")/../.."
node scripts/bench/thread.mjs
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node scripts/bench/thread-display.mjs 2> >(grep -v "dbus-daemon" >&2)
