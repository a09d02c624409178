#!/usr/bin/env bash
# GET /fs/list of a folder of 20,000 files beside ls -la --full-time of the same folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node scripts/bench/listing.mjs
