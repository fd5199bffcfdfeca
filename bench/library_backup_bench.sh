#!/usr/bin/env bash
# Backup of a large library: our backup (VACUUM INTO plus the quick checks of the source
# and the copy) against `sqlite3 LIB "VACUUM INTO 'copy.db'"` on the same file, run in
# turn, whole processes timed from outside. Prints each side's median and the ratio of
# the medians, and sqlite3's own quick_check time to show what the checks cost.
#
#   bench/library_backup_bench.sh [--build-dir DIR] [--rows N] [--runs N] [--lib FILE]
#
# Without --lib the library is generated once by query_engine_bench (--rows, default
# 200000) under $TMPDIR/quillmar-query-engine-bench/ and reused by later runs.
set -euo pipefail

rows=200000
runs=5
source "$(dirname "$0")/library_bench_common.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
require_bench_program library_backup_bench
ours="$build_dir/bench/library_backup_bench"
ensure_bench_library

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-backup-vs-sqlite3-XXXXXX")
trap 'rm -rf "$work"' EXIT

run_ours() { "$ours" "$lib" >>"$work/ours.log" 2>/dev/null; }
run_sqlite() { rm -f "$work/copy.db"; sqlite3 "$lib" "VACUUM INTO '$work/copy.db'"; }
run_check() { sqlite3 "$lib" "PRAGMA quick_check" >/dev/null; }

# One untimed round warms the page cache for both.
run_ours; run_sqlite
: >"$work/ours.log"
for _ in $(seq "$runs"); do
  t0=$(now_ns); run_ours; t1=$(now_ns); run_sqlite; t2=$(now_ns); run_check; t3=$(now_ns)
  echo $(( (t1 - t0) / 1000000 )) >>"$work/ours.ms"
  echo $(( (t2 - t1) / 1000000 )) >>"$work/sqlite.ms"
  echo $(( (t3 - t2) / 1000000 )) >>"$work/check.ms"
done

ours_ms=$(median <"$work/ours.ms")
sqlite_ms=$(median <"$work/sqlite.ms")
check_ms=$(median <"$work/check.ms")
echo "library: $lib ($(stat -c %s "$lib") bytes, $(sqlite3 "$lib" 'SELECT COUNT(*) FROM assets') assets)"
echo "runs: $runs (medians; whole processes)"
echo "ours (open + backup):              ${ours_ms} ms"
echo "  inside ours: $(tail -n 1 "$work/ours.log")"
echo "sqlite3 VACUUM INTO:               ${sqlite_ms} ms"
echo "sqlite3 PRAGMA quick_check (once): ${check_ms} ms"
awk -v a="$ours_ms" -v b="$sqlite_ms" 'BEGIN { printf "ratio ours / sqlite3: %.2f\n", a / b }'
