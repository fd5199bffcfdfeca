#!/usr/bin/env bash
# Display peaks: our peak router against `ffmpeg -v error -i F -f null -` on the same
# generated files in one run, and for the WAV file against the floor of reading it from
# the page cache (the default mode samples the bins; sequential mode reads every byte).
#
# Makes (or reuses with --data DIR) a 24-bit stereo 48 kHz WAV of about 1 GB and
# 10-minute stereo MP3, FLAC and AAC (M4A) files from one noise-and-tone source, runs
# build/bench/waveform_peaks_bench on them, times the ffmpeg command on each file, and
# prints MB/s and the ratios (medians of --passes runs).
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target waveform_peaks_bench
#
# Usage: bench/waveform_peaks_vs_ffmpeg.sh [--build-dir DIR] [--data DIR] [--keep] [--passes N]
#   --data DIR   use the files in DIR (generated there first when missing)
#   --keep       keep the generated temporary folder (its path is printed)
# Needs ffmpeg and about 1.2 GB of free space in the data folder.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
keep=0
passes=3

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --passes) passes=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$passes" in ''|*[!0-9]*|0) echo "not a count: $passes" >&2; exit 2 ;; esac

bench_bin="$build_dir/bench/waveform_peaks_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin; build it first:" >&2
  echo "  cmake -S . -B build && cmake --build build --target waveform_peaks_bench" >&2
  exit 1
fi

if [ -z "$data_dir" ]; then
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-peaks-bench-XXXXXX")
  if [ "$keep" -eq 0 ]; then trap 'rm -rf "$data_dir"' EXIT; else echo "data: $data_dir"; fi
fi
mkdir -p "$data_dir"

# 3,728 s of 24-bit stereo at 48 kHz is 1,073,664,068 bytes of samples (1 GiB).
wav="$data_dir/long-24bit.wav"
src="$data_dir/ten-minutes.wav"
gen() { ffmpeg -v error -nostdin -y "$@"; }
signal="anoisesrc=color=pink:amplitude=0.2:sample_rate=48000,aformat=channel_layouts=stereo"
[ -s "$wav" ] || gen -f lavfi -i "$signal" -t 3728 -c:a pcm_s24le "$wav"
[ -s "$src" ] || gen -f lavfi -i "$signal" -t 600 -c:a pcm_s16le "$src"
[ -s "$data_dir/ten-minutes.mp3" ] || gen -i "$src" -c:a libmp3lame -b:a 192k "$data_dir/ten-minutes.mp3"
[ -s "$data_dir/ten-minutes.flac" ] || gen -i "$src" -c:a flac "$data_dir/ten-minutes.flac"
[ -s "$data_dir/ten-minutes.m4a" ] || gen -i "$src" -c:a aac -b:a 192k "$data_dir/ten-minutes.m4a"
files=("$wav" "$data_dir/ten-minutes.mp3" "$data_dir/ten-minutes.flac" "$data_dir/ten-minutes.m4a")

ours=$("$bench_bin" --passes="$passes" "${files[@]}")

median_ffmpeg() {
  local file=$1 times=()
  for _ in $(seq "$passes"); do
    local start end
    start=$(date +%s.%N)
    ffmpeg -v error -nostdin -i "$file" -f null -
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (passes + 1) / 2 ))p"
}

printf '%-20s %10s %10s %10s %10s %10s %10s %10s\n' file MB peaks_MB/s seq_MB/s read_MB/s ffm/ours seq/read peaks/read
echo "$ours" | tail -n +2 | while IFS=$'\t' read -r name bytes peaks_s seq_s read_s; do
  ffmpeg_s=$(median_ffmpeg "$data_dir/$name")
  awk -v name="$name" -v bytes="$bytes" -v p="$peaks_s" -v s="$seq_s" -v r="$read_s" -v f="$ffmpeg_s" 'BEGIN {
    printf "%-20s %10.1f %10.1f %10.1f %10.1f %10.2f %10.2f %10.2f\n", name, bytes / 1e6, bytes / p / 1e6,
           bytes / s / 1e6, bytes / r / 1e6, f / p, r / s, r / p
  }'
done
echo "ffm/ours: times faster than ffmpeg's decode to null; seq/read, peaks/read: share of the cached-read speed."
