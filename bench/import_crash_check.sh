#!/usr/bin/env bash
# Crash consistency of the import: kills the import with SIGKILL at random moments, then
# checks the library each time, and finally re-imports to the exact file count.
#
# Each round starts `import_bench --existing` on one library and kills it after a random
# delay (0 to --max-ms; a run that finishes first is checked too but does not count as a
# kill, and rounds go on until --rounds kills happened), then runs `import_bench --check`: PRAGMA integrity_check, the
# full-text index's integrity check, and one index entry per visible row. Rounds alternate
# between an empty library (the insert path; the library files are removed first) and a
# library whose files were all touched with a new modification time (the update path:
# every file is read and written again). After the last round one import runs to its end
# and the visible rows must equal the number of audio files in the tree.
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target import_bench
#
# Usage: bench/import_crash_check.sh [--build-dir DIR] [--data DIR] [--rounds N] [--max-ms N]
#          [--files N] [--keep]
#   --data DIR   a tree of audio files (generated there when missing or empty; the
#                rounds touch its files, so do not point it at files you care about)
#   --rounds N   kills (default 20)
#   --max-ms N   longest delay before a kill (default: nine tenths of one full import)
#   --files N    WAV files of a generated tree (default 3000; a quarter as many MP3 and FLAC)
# Needs ffmpeg and Debian's /usr/bin/python3 to generate the tree.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
rounds=20
max_ms=""
n_files=3000
keep=0

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --max-ms) max_ms=$2; shift 2 ;;
    --files) n_files=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$rounds" "$n_files" ${max_ms:+"$max_ms"}; do
  case "$n" in ''|*[!0-9]*) echo "not a count: $n" >&2; exit 2 ;; esac
done

bench_bin="$build_dir/bench/import_bench"
[ -x "$bench_bin" ] || { echo "missing $bench_bin; build the import_bench target first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-import-crash-XXXXXX")
cleanup() {
  if [ "$keep" -eq 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -z "$data_dir" ]; then data_dir="$work/Library"; fi
mkdir -p "$data_dir"
if [ -z "$(find "$data_dir" -type f -print -quit)" ]; then
  echo "generating $n_files WAV files and a quarter as many MP3 and FLAC in $data_dir ..."
  /usr/bin/python3 "$script_dir/make_audio_library.py" "$data_dir" --layout nested \
    --wav "$n_files" --mp3 $((n_files / 4)) --flac $((n_files / 4))
fi
total=$(find "$data_dir" -type f \( -iname '*.wav' -o -iname '*.mp3' -o -iname '*.flac' -o -iname '*.aif' \
  -o -iname '*.aiff' -o -iname '*.m4a' \) ! -name '.*' ! -name '_*' | wc -l)

driver_env=(env "HOME=$work/home" "XDG_DATA_HOME=$work/home/.local/share"
  "XDG_CONFIG_HOME=$work/home/.config" "XDG_CACHE_HOME=$work/home/.cache"
  "XDG_STATE_HOME=$work/home/.local/state")
mkdir -p "$work/home"
db_dir="$work/db"

check() {
  "${driver_env[@]}" "$bench_bin" --check --db-dir="$db_dir" 2>>"$work/check.log"
}

if [ -z "$max_ms" ]; then
  # One untimed full import tells how long the kill window should be.
  start=$(date +%s%N)
  "${driver_env[@]}" "$bench_bin" "$data_dir" --db-dir="$db_dir" --runs=1 >/dev/null 2>"$work/first.log"
  max_ms=$(( ($(date +%s%N) - start) / 1000000 * 9 / 10 ))
fi
echo "files: $total; rounds: $rounds; kill within 0..$max_ms ms"

failed=0
kills=0
round=0
while [ "$kills" -lt "$rounds" ] && [ "$round" -lt $((rounds * 3)) ]; do
  round=$((round + 1))
  if [ $((round % 2)) -eq 1 ]; then
    rm -f "$db_dir"/library.db "$db_dir"/library.db-wal "$db_dir"/library.db-shm
    kind="empty library"
  else
    stamp=$(date -d "@$(( $(date +%s) - round * 7 ))" '+%Y%m%d%H%M.%S')
    find "$data_dir" -type f -exec touch -t "$stamp" {} +
    kind="all files touched"
  fi
  delay=$(( RANDOM * 32768 + RANDOM ))
  delay=$(( delay % (max_ms + 1) ))
  "${driver_env[@]}" "$bench_bin" "$data_dir" --db-dir="$db_dir" --runs=1 --existing \
    >"$work/round-$round.txt" 2>"$work/round-$round.log" &
  pid=$!
  sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # A run that ended on its own printed its row; a killed one did not.
  if grep -q '^run ' "$work/round-$round.txt"; then
    how="finished before the kill ($delay ms)"
  else
    how="killed after $delay ms"
    kills=$((kills + 1))
  fi
  if [ -e "$db_dir/library.db" ]; then
    if result=$(check); then status=ok; else status=FAILED; failed=$((failed + 1)); fi
  else
    result="no library file yet"; status=ok
  fi
  printf 'round %2d (%s): %s; %s %s\n' "$round" "$kind" "$how" "$result" "$status"
done

"${driver_env[@]}" "$bench_bin" "$data_dir" --db-dir="$db_dir" --runs=1 --existing \
  >"$work/final.txt" 2>"$work/final.log"
result=$(check) || failed=$((failed + 1))
assets=$(sed -n 's/.* assets=\([0-9-]*\).*/\1/p' <<<"$result")
echo "final import: $(head -n 1 "$work/final.txt")"
echo "final check: $result; audio files in the tree: $total"
if [ "$assets" != "$total" ]; then
  echo "FAILED: the library holds $assets assets for $total files" >&2
  failed=$((failed + 1))
fi
if [ "$failed" -ne 0 ]; then
  echo "crash check FAILED ($failed problems)"; exit 1
fi
if [ "$kills" -lt "$rounds" ]; then
  echo "only $kills kills in $round rounds: give a smaller --max-ms" >&2
  exit 1
fi
echo "crash check passed: $kills kills in $round rounds, every library consistent, re-import to the exact count"
