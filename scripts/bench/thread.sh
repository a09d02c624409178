#!/usr/bin/env bash
# Streaming render cost of the thread: a long reply from a fake provider through the real
# sidecar into the page in Chromium; render cost per piece, longest task, first paint.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node scripts/bench/thread.mjs
