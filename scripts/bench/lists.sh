#!/usr/bin/env bash
# The longest main-thread task while the explorer, the knowledge panel and the git panel's
# changes open on large lists, in Chromium against the real sidecar, beside the 100 ms goal.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node scripts/bench/lists.mjs
