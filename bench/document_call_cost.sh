#!/usr/bin/env bash
# Cost of one document extraction call on a small file, through varnok-invoke (which starts the command server's
# dispatcher once per call), for each build folder given: compare a build that reads in process with one that
# reads in the sandboxed child. Figures: ms_per_call for a one-page PDF and a small DOCX.
# Usage: bench/document_call_cost.sh [RUNS] BIN_DIR...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=20
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
[ $# -gt 0 ] || set -- "$root/build/bin"
export ASAN_OPTIONS=detect_leaks=0
pdf="$root/tests/fixtures/documents/owner_only.pdf"
docx="$root/tests/fixtures/documents/python_docx.docx"
for bin in "$@"; do
  for file in "$pdf" "$docx"; do
    "$bin/varnok-invoke" document_extract_text "{\"path\":\"$file\"}" >/dev/null  # warm the page cache
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$bin/varnok-invoke" document_extract_text "{\"path\":\"$file\"}" >/dev/null; done
    end=$(date +%s%N)
    echo "$bin $(basename "$file") ms_per_call=$(( (end - start) / runs / 1000000 ))"
  done
done
