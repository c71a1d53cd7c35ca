#!/usr/bin/env bash
# Replays every seed and reproducer of the fuzz targets once, without the fuzzing engine, through the test
# build's fuzz_replay (build/bin/, built by scripts/build --sanitize with the rest). Long fuzzing runs are
# scripts/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
replay="${VARNOK_BIN:-$root/build/bin}/fuzz_replay"
[ -x "$replay" ] || { echo "fuzz: $replay missing (scripts/build --sanitize builds it)"; exit 1; }

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for src in "$root"/fuzz/targets/*.cpp; do
  t=$(basename "$src" .cpp)
  inputs=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/reproducers/$t" ] && inputs+=("$root/fuzz/reproducers/$t")
  echo "== $t"
  "$replay" "$t" "${inputs[@]}" || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: replay failed for ${failed[*]}"
  exit 1
fi
echo "fuzz: every seed and reproducer replayed"
