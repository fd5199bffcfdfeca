#!/usr/bin/env bash
# Metadata reading: our probe against ffprobe (and mediainfo when installed), on the same
# generated files in one run.
#
# Makes a temporary folder of tagged files (BWF WAV with bext + iXML, MP3 with ID3v2,
# FLAC with Vorbis comments and some front covers), or reuses --data DIR, then times
#   - metadata_probe_bench (our compact-text read, 1 thread and N threads),
#   - `ffprobe -v error -show_format FILE`, one process per file, in a row and with
#     `xargs -P N`,
#   - `mediainfo FILE...` in batches (it takes many files per process), in a row and with
#     `xargs -P N`, when mediainfo is installed,
# and prints files/s per format and overall, and the ratios ours/peer.
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target metadata_probe_bench
#
# Usage: bench/probe_vs_ffprobe.sh [--build-dir DIR] [--data DIR] [--keep]
#          [--threads N] [--wav N] [--mp3 N] [--flac N] [--passes N]
#   --data DIR   read the files in DIR (generated there first when DIR is missing or empty)
#   --keep       keep the generated temporary folder (its path is printed)
# Needs ffmpeg, ffprobe and Debian's /usr/bin/python3 (standard library only).
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
keep=0
threads=$(nproc)
n_wav=2000
n_mp3=500
n_flac=500
passes=5

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --threads) threads=$2; shift 2 ;;
    --wav) n_wav=$2; shift 2 ;;
    --mp3) n_mp3=$2; shift 2 ;;
    --flac) n_flac=$2; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

for n in "$threads" "$n_wav" "$n_mp3" "$n_flac" "$passes"; do
  case "$n" in ''|*[!0-9]*) echo "not a count: $n" >&2; exit 2 ;; esac
done
[ "$threads" -ge 1 ] || { echo "--threads must be at least 1" >&2; exit 2; }

bench_bin="$build_dir/bench/metadata_probe_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin; build it first:" >&2
  echo "  cmake -S . -B build && cmake --build build --target metadata_probe_bench" >&2
  exit 1
fi
for tool in ffmpeg ffprobe /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install ffmpeg python3)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-probe-bench-XXXXXX")
cleanup() {
  if [ "$keep" -eq 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -z "$data_dir" ]; then data_dir="$work/data"; fi
mkdir -p "$data_dir"

# ---------------------------------------------------------------------------------------
# Generation: bench/make_audio_library.py (ffmpeg makes a few base streams; Python writes
# every file around them with its own tags), one folder per format.
generate() {
  echo "generating $n_wav WAV, $n_mp3 MP3, $n_flac FLAC files in $data_dir ..."
  local start=$SECONDS
  /usr/bin/python3 "$script_dir/make_audio_library.py" "$data_dir" --layout by-format \
    --wav "$n_wav" --mp3 "$n_mp3" --flac "$n_flac" --aiff 0 --m4a 0
  echo "generated in $((SECONDS - start)) s, $(du -sh "$data_dir" | cut -f1) on disk"
}

if [ -z "$(find "$data_dir" -type f -print -quit)" ]; then generate; fi

# ---------------------------------------------------------------------------------------
# Lists of the files per format, NUL-separated for xargs.
formats=(wav mp3 flac)
declare -A count
total=0
for f in "${formats[@]}"; do
  find "$data_dir" -type f -iname "*.$f" -print0 | sort -z >"$work/list_$f"
  count[$f]=$(tr -cd '\0' <"$work/list_$f" | wc -c)
  total=$((total + count[$f]))
done
[ "$total" -gt 0 ] || { echo "no wav/mp3/flac files in $data_dir" >&2; exit 1; }

now() { date +%s.%N; }
# rate FILES START END -> files per second
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; printf "%.0f", (d > 0 ? n / d : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "n/a" }'; }

declare -A result  # result[tool,format] = files/s; result[tool,all] too
declare -A errors

# run_peer TOOL-KEY BATCH PARALLEL MARKER -- COMMAND...: times COMMAND over each format's
# list through xargs and counts the files whose report carries MARKER (one per file).
run_peer() {
  local key=$1 batch=$2 parallel=$3 marker=$4
  shift 5
  local f start end ok seconds_all=0 errs_all=0
  for f in "${formats[@]}"; do
    [ "${count[$f]}" -gt 0 ] || continue
    local n=$batch
    if [ "$n" = auto ]; then  # enough batches to keep every process busy
      n=$(((count[$f] + parallel * 4 - 1) / (parallel * 4)))
    fi
    start=$(now)
    # A failed file makes xargs end with 123; the marker count tells which succeeded. Not
    # anchored to line starts: parallel outputs share one pipe and may interleave mid-line.
    ok=$({ xargs -0 -n "$n" -P "$parallel" -a "$work/list_$f" "$@" 2>/dev/null || true; } \
      | { grep -o -F -- "$marker" || true; } | wc -l)
    end=$(now)
    result[$key,$f]=$(rate "${count[$f]}" "$start" "$end")
    errors[$key,$f]=$((count[$f] - ok))
    seconds_all=$(awk -v s="$seconds_all" -v a="$start" -v b="$end" 'BEGIN { print s + b - a }')
    errs_all=$((errs_all + count[$f] - ok))
  done
  result[$key,all]=$(awk -v n="$total" -v s="$seconds_all" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
  errors[$key,all]=$errs_all
}

echo "files: $total (wav ${count[wav]}, mp3 ${count[mp3]}, flac ${count[flac]}) in $data_dir; threads: $threads"

# Ours: the program prints one row per thread count and format.
echo "running metadata_probe_bench ..."
"$bench_bin" "$data_dir" --threads="$threads" --passes="$passes" | tee "$work/ours.txt"
while read -r tag th fmt files errs _seconds fps; do
  [ "$tag" = row ] || continue
  if [ "$th" = 1 ]; then key=ours1; else key=oursN; fi
  result[$key,$fmt]=$fps
  errors[$key,$fmt]=$errs
  : "$files"
done < <(awk '$1 == "threads" { next } NF == 6 && $1 ~ /^[0-9]+$/ && $2 ~ /^(wav|mp3|flac|other|all)$/ { print "row", $0 }' "$work/ours.txt")
if [ "$threads" -eq 1 ]; then
  for f in "${formats[@]}" all; do result[oursN,$f]=${result[ours1,$f]:-0}; errors[oursN,$f]=${errors[ours1,$f]:-0}; done
fi

echo "running ffprobe, one process per file, in a row ..."
run_peer ffprobe1 1 1 '[/FORMAT]' -- ffprobe -v error -show_format
echo "running ffprobe, one process per file, $threads at a time ..."
run_peer ffprobeN 1 "$threads" '[/FORMAT]' -- ffprobe -v error -show_format

tools=(ours1 oursN ffprobe1 ffprobeN)
declare -A label=(
  [ours1]="probe, 1 thread" [oursN]="probe, $threads threads"
  [ffprobe1]="ffprobe, in a row" [ffprobeN]="ffprobe, $threads processes"
  [mediainfo1]="mediainfo, in a row" [mediainfoN]="mediainfo, $threads processes"
)
if command -v mediainfo >/dev/null; then
  # mediainfo reads many files per process: batches of 100, or smaller to fill N processes.
  echo "running mediainfo, batches in a row ..."
  run_peer mediainfo1 100 1 'Complete name' -- mediainfo
  echo "running mediainfo, batches $threads at a time ..."
  run_peer mediainfoN auto "$threads" 'Complete name' -- mediainfo
  tools+=(mediainfo1 mediainfoN)
else
  echo "mediainfo not installed: skipped"
fi

echo
echo "files/s (errors)"
printf '%-24s' ""
for f in "${formats[@]}" all; do printf '%18s' "$f"; done
echo
for t in "${tools[@]}"; do
  printf '%-24s' "${label[$t]}"
  for f in "${formats[@]}" all; do
    printf '%18s' "${result[$t,$f]:-0} (${errors[$t,$f]:-0})"
  done
  echo
done

echo
echo "ratio ours/peer (files/s)"
printf '%-40s' ""
for f in "${formats[@]}" all; do printf '%10s' "$f"; done
echo
compare() {
  local ours=$1 peer=$2
  printf '%-40s' "${label[$ours]} / ${label[$peer]}"
  for f in "${formats[@]}" all; do printf '%10s' "$(ratio "${result[$ours,$f]:-0}" "${result[$peer,$f]:-0}")"; done
  echo
}
compare ours1 ffprobe1
compare oursN ffprobeN
if [ -n "${result[mediainfo1,all]:-}" ]; then
  compare ours1 mediainfo1
  compare oursN mediainfoN
fi
