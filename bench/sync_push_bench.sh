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

build_dir=build
rows=250000
runs=3
lib=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --rows) rows="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --lib) lib="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

ours="$build_dir/bench/sync_push_bench"
[[ -x "$ours" ]] || { echo "build $ours first (cmake --build $build_dir --target sync_push_bench)" >&2; exit 1; }
if [[ -z "$lib" ]]; then
  lib="${TMPDIR:-/tmp}/quillmar-query-engine-bench/library-$rows.db"
  if [[ ! -f "$lib.complete" ]]; then
    "$build_dir/bench/query_engine_bench" --rows="$rows" --reps=1 --keep >/dev/null 2>&1
  fi
fi
[[ -f "$lib" ]] || { echo "no library at $lib" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-sync-vs-cp-XXXXXX")
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ns() { date +%s%N; }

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
