#!/usr/bin/env bash
# Sidecar figures: start-up, GET /session latency and rate under 64 keep-alive connections
# beside a bare Beast server's answering the same bytes, the time to first token the sidecar
# adds, the time it adds per tool round trip, and resident memory idle and with 100 streams.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
exec "$BUILD/bin/sidecar_bench"
