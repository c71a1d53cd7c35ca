#!/usr/bin/env bash
# The cloud back end: migrations, row rules and procedures on a private PostgreSQL, the local
# sign-in/REST/function endpoints and the model proxy, tested with the back end's own JavaScript client.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/tools/standins"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error

# Clusters go into a folder of this run, so that the check at the end sees only ours.
# The server user must be able to pass through it to reach its own folders.
scratch=$(mktemp -d)
chmod 711 "$scratch"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

npx tsc --noEmit -p .
npx vitest run tests/cloud

left=$(pgrep -f -- "-D $scratch/" || true)
if [ -n "$left" ]; then
  echo "cloud suite: PostgreSQL processes left running: $left" >&2
  exit 1
fi
echo "cloud suite: every local back end was stopped"
