#!/usr/bin/env bash
# Sidecar figures: start-up, GET /session latency and rate under 64 keep-alive connections
# beside a bare Beast server's answering the same bytes, the time to first token the sidecar
# adds, the time it adds per tool round trip, and resident memory idle, with 100 streams,
# around large prompts and over 500 replies in one session.
#
# SERVER_CORES and CLIENT_CORES (lists as taskset takes them, such as 2-5 and 6-7) keep the
# servers, the sidecar and the bare one, and the load driver on processors of their own, so
# that neither takes time from the other; unset, every program runs where the system puts it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
if [ -n "${SERVER_CORES:-}" ]; then
  exec env VELMORA_BENCH_CLIENT_CORES="${CLIENT_CORES:-}" \
    taskset -c "$SERVER_CORES" "$BUILD/bin/sidecar_bench"
fi
exec env VELMORA_BENCH_CLIENT_CORES="${CLIENT_CORES:-}" "$BUILD/bin/sidecar_bench"
