#!/usr/bin/env bash
# Vitest tests of the web application's model access (web/src/agent), against the local back end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/web"
[ -x node_modules/.bin/vitest ] || { echo "web-agent: node_modules missing (scripts/setup installs them)"; exit 1; }
exec node_modules/.bin/vitest run --config src/agent/vitest.config.ts
