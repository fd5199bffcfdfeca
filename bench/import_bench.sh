#!/usr/bin/env bash
# Import: our whole import against exiftool and ffprobe reading the same files, in one run.
#
# Makes a temporary library of tagged audio files in nested folders (Library N/CATEGORY/
# Subcategory; BWF WAV with bext + iXML, MP3 with ID3v2, FLAC with Vorbis comments, AIFF
# with text chunks and ID3, M4A with an iTunes ilst), or reuses --data DIR, reads every
# file once (warm page cache for every tool), then times
#   - import_bench: the user's import command on a fresh library ("cold"), then again over
#     the unchanged folder ("again"), with the driver's peak resident memory (VmHWM),
#   - `exiftool -fast -r TREE > /dev/null` (one process, its plain output, as a user runs it;
#     its JSON output, -j, costs it more and would flatter our side),
#   - `ffprobe -v error -show_format FILE`, one process per file, `xargs -P N`: the lower
#     bound of reading every file's metadata with it,
#   - `find TREE -type f -printf '%s %T@\n'`: a plain walk that reads every file's size
#     and modification time, the floor of any unchanged re-import,
# and prints files/s, seconds and the ratios ours/exiftool, ours/ffprobe and again/find.
# --scale N makes the tree N times larger without N times the disk: N-1 copies of the
# generated library as hard links ("Copy K/..."), so every file has N paths (all tools
# read the same cached data through each of them).
# --no-ffprobe leaves ffprobe out (one process per file is slow on a large tree).
# --perf also records a second cold import with `perf record -g` and prints its top costs.
# --cpu-pairs N also runs N alternating pairs of a cold import and exiftool under
# `perf stat -e task-clock` (all threads' CPU time, start-up included) and prints each
# pair's CPU seconds per 1,000 files, the ratio exiftool/ours and the load beside it.
# --reimport-pairs N also times N rounds of the unchanged re-import as a whole process
# (`import_bench --existing --runs=1` over the library the cold run made: start, library
# open, walk, compare, exit) against `find TREE -type f -printf '%s %T@\n'` right before it,
# and prints each round's wall seconds, the ratio and the load, then min / median / max.
# --baseline-build DIR runs the program built in DIR (another commit's build) beside this
# one in every pair of --cpu-pairs and every round of --reimport-pairs, in turn first and
# second: both are measured against the same exiftool or find run, in the same minutes.
# --stages also records a cold import with `perf record --call-graph dwarf` and prints its
# CPU time by stage (bench/import_cpu_stages.py), scaled to CPU seconds per 1,000 files by
# a cold import's task-clock (the pairs' median when --cpu-pairs ran).
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target import_bench
#
# Usage: bench/import_bench.sh [--build-dir DIR] [--data DIR] [--keep] [--jobs N]
#          [--wav N] [--mp3 N] [--flac N] [--aiff N] [--m4a N] [--scale N] [--no-ffprobe] [--perf]
#          [--cpu-pairs N] [--reimport-pairs N] [--baseline-build DIR] [--stages]
#   --data DIR   import the files in DIR (generated there first when DIR is missing or empty)
#   --keep       keep the temporary folder (library, databases, logs; its path is printed)
#   --jobs N     ffprobe processes at a time (default nproc)
# Needs ffmpeg, ffprobe, exiftool (libimage-exiftool-perl), Debian's /usr/bin/python3;
# perf for --perf, --cpu-pairs and --stages.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
keep=0
jobs=$(nproc)
n_wav=12000
n_mp3=3000
n_flac=3000
n_aiff=1000
n_m4a=1000
with_perf=0
scale=1
with_ffprobe=1
cpu_pairs=0
reimport_pairs=0
baseline_dir=""
with_stages=0

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --wav) n_wav=$2; shift 2 ;;
    --mp3) n_mp3=$2; shift 2 ;;
    --flac) n_flac=$2; shift 2 ;;
    --aiff) n_aiff=$2; shift 2 ;;
    --m4a) n_m4a=$2; shift 2 ;;
    --perf) with_perf=1; shift ;;
    --scale) scale=$2; shift 2 ;;
    --no-ffprobe) with_ffprobe=0; shift ;;
    --cpu-pairs) cpu_pairs=$2; shift 2 ;;
    --reimport-pairs) reimport_pairs=$2; shift 2 ;;
    --baseline-build) baseline_dir=$2; shift 2 ;;
    --stages) with_stages=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

for n in "$jobs" "$n_wav" "$n_mp3" "$n_flac" "$n_aiff" "$n_m4a" "$scale" "$cpu_pairs" "$reimport_pairs"; do
  case "$n" in ''|*[!0-9]*) echo "not a count: $n" >&2; exit 2 ;; esac
done
[ "$jobs" -ge 1 ] || { echo "--jobs must be at least 1" >&2; exit 2; }

bench_bin="$build_dir/bench/import_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin; build it first:" >&2
  echo "  cmake -S . -B build && cmake --build build --target import_bench" >&2
  exit 1
fi
baseline_bin=""
if [ -n "$baseline_dir" ]; then
  baseline_bin="$baseline_dir/bench/import_bench"
  [ -x "$baseline_bin" ] || { echo "missing $baseline_bin; build the baseline first" >&2; exit 1; }
fi
for tool in ffmpeg ffprobe exiftool /usr/bin/python3; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool (apt-get install ffmpeg libimage-exiftool-perl python3)" >&2; exit 1; }
done
if [ "$with_perf" -eq 1 ] || [ "$cpu_pairs" -gt 0 ] || [ "$with_stages" -eq 1 ]; then
  command -v perf >/dev/null || { echo "missing perf" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-import-bench-XXXXXX")
cleanup() {
  if [ "$keep" -eq 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -z "$data_dir" ]; then data_dir="$work/Library"; fi
mkdir -p "$data_dir"

if [ -z "$(find "$data_dir" -type f -print -quit)" ]; then
  echo "generating $n_wav WAV, $n_mp3 MP3, $n_flac FLAC, $n_aiff AIFF, $n_m4a M4A files in $data_dir ..."
  start=$SECONDS
  /usr/bin/python3 "$script_dir/make_audio_library.py" "$data_dir" --layout nested \
    --wav "$n_wav" --mp3 "$n_mp3" --flac "$n_flac" --aiff "$n_aiff" --m4a "$n_m4a"
  echo "generated in $((SECONDS - start)) s, $(du -sh "$data_dir" | cut -f1) on disk"
fi

if [ "$scale" -gt 1 ]; then
  # Copies as hard links beside the generated "Library N" folders, made once per tree.
  originals=()
  while IFS= read -r -d '' entry; do originals+=("$entry"); done \
    < <(find "$data_dir" -mindepth 1 -maxdepth 1 ! -name 'Copy *' -print0)
  for k in $(seq 2 "$scale"); do
    if [ ! -d "$data_dir/Copy $k" ]; then
      mkdir -p "$data_dir/Copy $k"
      cp -al "${originals[@]}" "$data_dir/Copy $k/"
    fi
  done
fi

find "$data_dir" -type f -print0 | sort -z >"$work/list"
total=$(tr -cd '\0' <"$work/list" | wc -c)
[ "$total" -gt 0 ] || { echo "no files in $data_dir" >&2; exit 1; }
folders=$(find "$data_dir" -type d | wc -l)
echo "files: $total in $folders folders; $(du -sh "$data_dir" | cut -f1); ffprobe processes: $jobs"

# Every tool reads from the page cache: one untimed read of every file first.
xargs -0 -n 200 -a "$work/list" cat >/dev/null

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }

# The driver gets its own home so the import's logs and reports stay in the work folder.
driver_env=(env "HOME=$work/home" "XDG_DATA_HOME=$work/home/.local/share"
  "XDG_CONFIG_HOME=$work/home/.config" "XDG_CACHE_HOME=$work/home/.cache"
  "XDG_STATE_HOME=$work/home/.local/state")
mkdir -p "$work/home"

echo "running import_bench (cold, then again) ..."
"${driver_env[@]}" "$bench_bin" "$data_dir" --db-dir="$work/db" --runs=2 >"$work/ours.txt" 2>"$work/ours.log" || {
  echo "import_bench failed; its log:" >&2; tail -n 20 "$work/ours.log" >&2; exit 1; }
cat "$work/ours.txt"
cold=$(grep '^run cold ' "$work/ours.txt")
again=$(grep '^run again ' "$work/ours.txt")
peak_kb=$(sed -n 's/^peak vmhwm_kb=\([0-9]*\).*/\1/p' "$work/ours.txt")
cold_kb=$(field vmhwm_kb "$cold")
# The import's own account of each run: its last speed line (processed=N/N).
awk '/\[Quillmar\]\[import\] speed/ { for (i = 1; i <= NF; i++) if ($i ~ /^processed=/) { split($i, p, "[=/]"); if (p[2] == p[3]) print } }' "$work/ours.log"

echo "running exiftool -fast -r ..."
start=$(now)
exiftool -fast -r "$data_dir" >/dev/null 2>"$work/exiftool.log" || true  # exits 1 on any unreadable file
end=$(now)
exif_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
exif_fps=$(rate "$total" "$exif_s")

echo "running find -type f -printf '%s %T@' (the plain walk) ..."
find "$data_dir" -type f -printf '%s %T@\n' >/dev/null  # warm the folder cache as the import found it
start=$(now)
find "$data_dir" -type f -printf '%s %T@\n' >/dev/null
end=$(now)
find_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')

ffprobe_s=0
ffprobe_fps=0
ffprobe_ok=0
if [ "$with_ffprobe" -eq 1 ]; then
  echo "running ffprobe -show_format, one process per file, $jobs at a time ..."
  start=$(now)
  # A failed file makes xargs end with 123; the marker count tells which were read.
  ffprobe_ok=$({ xargs -0 -n 1 -P "$jobs" -a "$work/list" ffprobe -v error -show_format 2>/dev/null || true; } \
    | { grep -o -F -- '[/FORMAT]' || true; } | wc -l)
  end=$(now)
  ffprobe_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  ffprobe_fps=$(rate "$total" "$ffprobe_s")
fi

cold_fps=$(field files_per_s "$cold")
again_fps=$(field files_per_s "$again")
echo
printf '%-44s %10s %10s %s\n' "" "seconds" "files/s" "notes"
printf '%-44s %10s %10s %s\n' "ours, first import (fresh library)" "$(field seconds "$cold")" "$cold_fps" \
  "imported $(field imported "$cold"), failed $(field failed "$cold"), VmHWM $((cold_kb / 1024)) MB"
printf '%-44s %10s %10s %s\n' "ours, again (unchanged, same process)" "$(field seconds "$again")" "$again_fps" \
  "imported $(field imported "$again"), failed $(field failed "$again"), skipped $(field skipped "$again")"
printf '%-44s %10s %10s %s\n' "exiftool -fast -r (1 process)" "$exif_s" "$exif_fps" ""
if [ "$with_ffprobe" -eq 1 ]; then
  printf '%-44s %10s %10s %s\n' "ffprobe -show_format ($jobs processes)" "$ffprobe_s" "$ffprobe_fps" \
    "read $ffprobe_ok of $total"
fi
printf '%-44s %10s %10s %s\n' "find -type f -printf '%s %T@'" "$find_s" "$(rate "$total" "$find_s")" ""
echo
echo "peak memory of the driver (VmHWM): $((cold_kb / 1024)) MB after the first import, $((peak_kb / 1024)) MB at the end"
echo "ratio ours/exiftool (files/s): first $(ratio "$cold_fps" "$exif_fps"), again $(ratio "$again_fps" "$exif_fps")"
if [ "$with_ffprobe" -eq 1 ]; then
  echo "ratio ours/ffprobe  (files/s): first $(ratio "$cold_fps" "$ffprobe_fps"), again $(ratio "$again_fps" "$ffprobe_fps")"
fi
echo "ratio again/find (seconds; the same process, --reimport-pairs times whole processes): $(ratio "$(field seconds "$again")" "$find_s")"

if [ "$with_perf" -eq 1 ]; then
  echo
  echo "recording a cold import with perf record -g ..."
  "${driver_env[@]}" perf record -q -g -o "$work/perf.data" -- \
    "$bench_bin" "$data_dir" --db-dir="$work/db-perf" --runs=1 >"$work/perf-run.txt" 2>"$work/perf-run.log"
  cat "$work/perf-run.txt"
  echo "top costs by self time:"
  perf report -i "$work/perf.data" --no-children --stdio --sort dso,symbol -g none --percent-limit 1 2>/dev/null \
    | grep -v '^#' | grep -v '^$' | sed 's/ *-* *-* *$//' | cut -c1-160 | head -n 40
  echo "top costs including callees:"
  perf report -i "$work/perf.data" --children --stdio --sort symbol -g none --percent-limit 5 2>/dev/null \
    | grep -v '^#' | grep -v '^$' | sed 's/ *-* *-* *$//' | cut -c1-160 | head -n 40
fi

# CPU seconds (task-clock, all threads) of one command: perf stat's machine-readable line.
cpu_of() {
  local out=$1; shift
  perf stat -x, -e task-clock -o "$out" -- "$@" >/dev/null 2>>"$work/cpu.log" || true
  awk -F, '$3 == "task-clock" { printf "%.3f", $1 / 1000 }' "$out"
}
per_thousand() { awk -v s="$1" -v n="$total" 'BEGIN { printf "%.3f", s / n * 1000 }'; }

# min / median / max of the numbers on standard input, one a line.
median_of() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else if (NR) printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() {
  local values
  values=$(sort -g)
  [ -n "$values" ] || return 0
  printf '%s / %s / %s' "$(head -n 1 <<<"$values")" "$(median_of <<<"$values")" "$(tail -n 1 <<<"$values")"
}
load_now() { cut -d' ' -f1 /proc/loadavg; }

cold_cpu=""
if [ "$cpu_pairs" -gt 0 ]; then
  echo
  echo "CPU time, cold import against exiftool -fast -r > /dev/null, $cpu_pairs alternating pairs"
  echo "(perf stat -e task-clock: every thread of the whole process, start and exit included):"
  if [ -n "$baseline_bin" ]; then
    printf '%-5s %10s %10s %12s %10s %10s %10s  %s\n' pair base_cpu_s ours_cpu_s exif_cpu_s exif/base exif/ours ours/base \
      "load (before, after)"
  else
    printf '%-5s %10s %14s %12s %14s %8s  %s\n' pair ours_cpu_s ours_s_per_1k exif_cpu_s exif_s_per_1k exif/ours \
      "load (before, after)"
  fi
  ours_list=()
  : >"$work/ratio-ours.txt"
  : >"$work/ratio-base.txt"
  : >"$work/cpu-base.txt"
  for k in $(seq "$cpu_pairs"); do
    load_before=$(load_now)
    base_cpu=""
    # Odd pairs run the baseline first, even pairs this build first: the second of two
    # imports in a row ran about 1 % slower either way.
    for side in $( ((k % 2)) && echo "base ours" || echo "ours base"); do
      if [ "$side" = base ] && [ -n "$baseline_bin" ]; then
        base_cpu=$(cpu_of "$work/cpu-base-$k.txt" "${driver_env[@]}" "$baseline_bin" "$data_dir" \
          --db-dir="$work/db-cpu-base-$k" --runs=1)
        rm -rf "$work/db-cpu-base-$k"
      elif [ "$side" = ours ]; then
        ours_cpu=$(cpu_of "$work/cpu-ours-$k.txt" "${driver_env[@]}" "$bench_bin" "$data_dir" \
          --db-dir="$work/db-cpu-$k" --runs=1)
        rm -rf "$work/db-cpu-$k"
      fi
    done
    exif_cpu=$(cpu_of "$work/cpu-exif-$k.txt" exiftool -fast -r "$data_dir")
    ours_list+=("$ours_cpu")
    ratio "$exif_cpu" "$ours_cpu" >>"$work/ratio-ours.txt"; echo >>"$work/ratio-ours.txt"
    if [ -n "$baseline_bin" ]; then
      ratio "$exif_cpu" "$base_cpu" >>"$work/ratio-base.txt"; echo >>"$work/ratio-base.txt"
      echo "$base_cpu" >>"$work/cpu-base.txt"
      printf '%-5s %10s %10s %12s %10s %10s %10s  %s, %s\n' "$k" "$base_cpu" "$ours_cpu" "$exif_cpu" \
        "$(ratio "$exif_cpu" "$base_cpu")" "$(ratio "$exif_cpu" "$ours_cpu")" "$(ratio "$ours_cpu" "$base_cpu")" \
        "$load_before" "$(load_now)"
    else
      printf '%-5s %10s %14s %12s %14s %8s  %s, %s\n' "$k" "$ours_cpu" "$(per_thousand "$ours_cpu")" "$exif_cpu" \
        "$(per_thousand "$exif_cpu")" "$(ratio "$exif_cpu" "$ours_cpu")" "$load_before" "$(load_now)"
    fi
  done
  cold_cpu=$(printf '%s\n' "${ours_list[@]}" | median_of)
  echo "ours CPU-s min / median / max: $(printf '%s\n' "${ours_list[@]}" | spread);" \
    "exiftool / ours: $(spread <"$work/ratio-ours.txt")"
  if [ -n "$baseline_bin" ]; then
    echo "baseline CPU-s min / median / max: $(spread <"$work/cpu-base.txt");" \
      "exiftool / baseline: $(spread <"$work/ratio-base.txt")"
  fi
  echo "median cold import: $cold_cpu CPU-s, $(per_thousand "$cold_cpu") CPU-s per 1,000 files"
fi

if [ "$reimport_pairs" -gt 0 ]; then
  echo
  echo "Unchanged re-import as a whole process (import_bench --existing --runs=1) against"
  echo "find -type f -printf '%s %T@\\n' > /dev/null, $reimport_pairs rounds, wall seconds:"
  if [ -n "$baseline_bin" ]; then
    # The baseline re-imports a library of its own, made by its own first import.
    "${driver_env[@]}" "$baseline_bin" "$data_dir" --db-dir="$work/db-base" --runs=1 >/dev/null 2>>"$work/reimport.log"
    printf '%-5s %8s %8s %8s %10s %10s  %s\n' round find_s base_s ours_s base/find ours/find load
  else
    printf '%-5s %8s %8s %10s  %s\n' round find_s ours_s ours/find load
  fi
  : >"$work/reimport-ours.txt"
  : >"$work/reimport-base.txt"
  timed() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>>"$work/reimport.log"
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
  }
  for k in $(seq "$reimport_pairs"); do
    load=$(load_now)
    find_s=$(timed find "$data_dir" -type f -printf '%s %T@\n')
    base_s=""
    for side in $( ((k % 2)) && echo "base ours" || echo "ours base"); do
      if [ "$side" = base ] && [ -n "$baseline_bin" ]; then
        base_s=$(timed "${driver_env[@]}" "$baseline_bin" "$data_dir" --db-dir="$work/db-base" --runs=1 --existing)
      elif [ "$side" = ours ]; then
        ours_s=$(timed "${driver_env[@]}" "$bench_bin" "$data_dir" --db-dir="$work/db" --runs=1 --existing)
      fi
    done
    ratio "$ours_s" "$find_s" >>"$work/reimport-ours.txt"; echo >>"$work/reimport-ours.txt"
    if [ -n "$baseline_bin" ]; then
      ratio "$base_s" "$find_s" >>"$work/reimport-base.txt"; echo >>"$work/reimport-base.txt"
      printf '%-5s %8s %8s %8s %10s %10s  %s\n' "$k" "$find_s" "$base_s" "$ours_s" "$(ratio "$base_s" "$find_s")" \
        "$(ratio "$ours_s" "$find_s")" "$load"
    else
      printf '%-5s %8s %8s %10s  %s\n' "$k" "$find_s" "$ours_s" "$(ratio "$ours_s" "$find_s")" "$load"
    fi
  done
  echo "ours/find min / median / max: $(spread <"$work/reimport-ours.txt")"
  [ -z "$baseline_bin" ] || echo "baseline/find min / median / max: $(spread <"$work/reimport-base.txt")"
fi

if [ "$with_stages" -eq 1 ]; then
  echo
  [ -n "$cold_cpu" ] || cold_cpu=$(cpu_of "$work/cpu-stages.txt" "${driver_env[@]}" "$bench_bin" "$data_dir" \
    --db-dir="$work/db-stages-stat" --runs=1)
  echo "recording a cold import with perf record --call-graph dwarf (scaled to $cold_cpu CPU-s) ..."
  "${driver_env[@]}" perf record -q -F 2000 --call-graph dwarf,16384 -o "$work/stages.data" -- \
    "$bench_bin" "$data_dir" --db-dir="$work/db-stages" --runs=1 >/dev/null 2>"$work/stages.log"
  perf script -i "$work/stages.data" 2>/dev/null \
    | /usr/bin/python3 "$script_dir/import_cpu_stages.py" --cpu-seconds "$cold_cpu" --files "$total"
fi
