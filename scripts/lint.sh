#!/usr/bin/env bash
# Formatting and static checks that are quick enough for every test run.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t native < <(git ls-files --cached --others --exclude-standard -- \
  'shell/*.cpp' 'shell/*.hpp' 'sidecar/*.cpp' 'sidecar/*.hpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if ((${#native[@]})); then
  clang-format --dry-run -Werror "${native[@]}"
fi
npx prettier --check --log-level warn "src/**/*.{ts,tsx,css}" "e2e/**/*.ts" "*.{ts,js,json}"
npx tsc -b
npx eslint --max-warnings 0 .
echo "static checks: ${#native[@]} native files and the web sources formatted, TypeScript and ESLint clean"
