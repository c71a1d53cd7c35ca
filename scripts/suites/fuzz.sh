#!/usr/bin/env bash
# Replays every seed and reproducer of the fuzz targets once, without the fuzzing engine: the targets are built
# with g++ against the test build's varnok_core (build/), so only their own sources are compiled, into one
# executable (the core is linked once).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
core="$root/build/libvarnok_core.a"
[ -f "$core" ] || { echo "fuzz: $core missing (scripts/build --sanitize builds it)"; exit 1; }
out="$root/build/fuzz-replay"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DVARNOK_FUZZ_ENGINE=replay "-DVARNOK_CORE_LIBRARY=$core" "${launcher[@]}" >/dev/null
build_jobs=$(nproc)
[ "$build_jobs" -gt 4 ] && build_jobs=4
cmake --build "$out" -j "$build_jobs"

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for src in "$root"/fuzz/targets/*.cpp; do
  t=$(basename "$src" .cpp)
  inputs=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/reproducers/$t" ] && inputs+=("$root/fuzz/reproducers/$t")
  echo "== $t"
  "$out/bin/fuzz_replay" "$t" "${inputs[@]}" || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: replay failed for ${failed[*]}"
  exit 1
fi
echo "fuzz: every seed and reproducer replayed"
