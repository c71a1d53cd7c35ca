#!/usr/bin/env bash
# End-to-end: Playwright (playwright-core in Debian's Chromium) against build/bin/varnok-harness, then a
# smoke start of the real application under its own Xvfb display. Both run even when one fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${VARNOK_BIN:-$root/build/bin}
status=0

# The run's temporary files go into a folder of its own. The stand-ins share it across files, so that they
# are transpiled and their database template is made once per run; every file still starts its own back
# end, cluster, harness and home. The database server's account must be able to pass through it.
run_tmp=$(mktemp -d)
chmod 711 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR="$run_tmp" VARNOK_E2E_SHARED_TMP="$run_tmp/shared"
mkdir -m 711 "$VARNOK_E2E_SHARED_TMP"

echo "== Playwright against the harness"
# Each file starts its own harness, browser and home; most of their time is spent waiting on them, so two
# files run at once even on two processors.
if (cd "$root/web" && VARNOK_BIN="$bin" node --test --test-concurrency=2 ../e2e/*.test.mjs); then
  echo "playwright: passed"
else
  echo "playwright: FAILED"
  status=1
fi

echo "== Smoke test of the application under Xvfb"
if bash "$root/e2e/smoke.sh" "$bin"; then
  echo "smoke: passed"
else
  echo "smoke: FAILED"
  status=1
fi
exit $status
