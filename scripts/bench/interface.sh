#!/usr/bin/env bash
# The interface's initial page: script and style sizes (Brotli), the panels that must stay out
# of it, and the time to the first painted layout in Chromium against the real sidecar.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node scripts/bench/interface.mjs
