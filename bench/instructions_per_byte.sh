#!/usr/bin/env bash
# Instructions a byte through SendRemote, counted by callgrind (the same count
# whatever the machine's load): 256 KiB of text through the kit's remote
# session on the driver, the chip and the host line to a TCP caller, every
# instruction SendRemote and what it calls execute, over the bytes.
#   bench/instructions_per_byte.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/line_bench"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 66; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" --collect-atstart=no \
  --toggle-collect='display::SendRemote*' \
  "$bench" --benchmark_filter='^BM_SendRemoteCounted' --benchmark_counters_tabular=true >"$out/log" 2>&1 ||
  { cat "$out/log" >&2; exit 1; }
bytes=$((256 * 1024))
ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out/cg")
[ -n "$ir" ] && [ "$ir" -gt 0 ] || { echo "callgrind counted nothing" >&2; cat "$out/log" >&2; exit 1; }
echo "SendRemote: $ir instructions for $bytes bytes: $((ir / bytes)) instructions a byte"
if [ -n "${PELORIND_CALLGRIND_OUT:-}" ]; then cp "$out/cg" "$PELORIND_CALLGRIND_OUT"; fi
