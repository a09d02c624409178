#!/usr/bin/env bash
# Sidecar figures: start-up, GET /session latency and rate under 64 keep-alive connections
# beside a bare Beast server's answering the same bytes, the time to first token the sidecar
# adds, the time it adds per tool round trip, and resident memory idle, with 100 streams,
# around large prompts and over 500 replies in one session.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
exec "$BUILD/bin/sidecar_bench"
