#!/usr/bin/env bash
# The terminal's throughput from the sidecar's shell to the page (seq 1 1000000 drawn by the
# terminal in Chromium) and the sidecar's resident memory meanwhile.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node scripts/bench/terminal.mjs
