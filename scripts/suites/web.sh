#!/usr/bin/env bash
# Vitest unit tests of the web application (web/tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/web"
[ -x node_modules/.bin/vitest ] || { echo "web: node_modules missing (scripts/setup installs them)"; exit 1; }
exec node_modules/.bin/vitest run
