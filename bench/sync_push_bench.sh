#!/usr/bin/env bash
# Push of a large library into a sync folder against the floor of any copy: `cp` of the
# same file followed by `sync`. Our push writes a checked VACUUM INTO snapshot (a read of
# the library, a write of the copy, quick checks of both) and the waveform cache. Each
# side runs in turn; prints the medians and their ratio.
#
#   bench/sync_push_bench.sh [--build-dir DIR] [--rows N] [--runs N] [--lib FILE]
#
# Without --lib the library is generated once by query_engine_bench (--rows, default
# 250000, about 1 GB) under $TMPDIR/quillmar-query-engine-bench/ and reused.
set -euo pipefail

rows=250000
runs=3
source "$(dirname "$0")/library_bench_common.sh"
require_bench_program sync_push_bench
ours="$build_dir/bench/sync_push_bench"
ensure_bench_library

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-sync-vs-cp-XXXXXX")
trap 'rm -rf "$work"' EXIT

for _ in $(seq "$runs"); do
  "$ours" "$lib" | sed -n 's/^push_ms=\([0-9]*\).*/\1/p' >>"$work/ours.ms"
  rm -f "$work/copy.db"
  t0=$(now_ns); cp "$lib" "$work/copy.db"; sync; t1=$(now_ns)
  echo $(( (t1 - t0) / 1000000 )) >>"$work/cp.ms"
done
ours_ms=$(median <"$work/ours.ms")
cp_ms=$(median <"$work/cp.ms")
echo "library=$lib size_bytes=$(stat -c %s "$lib") runs=$runs"
echo "push_median_ms=$ours_ms cp_sync_median_ms=$cp_ms ratio=$(awk -v a="$ours_ms" -v b="$cp_ms" 'BEGIN { printf "%.2f", a / b }')"
