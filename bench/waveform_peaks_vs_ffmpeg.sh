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

bench_name=waveform_peaks_bench
ffmpeg_output=(-f null -)
source "$(dirname "$0")/long_audio_files.sh"

printf '%-20s %10s %10s %10s %10s %10s %10s %10s\n' file MB peaks_MB/s seq_MB/s read_MB/s ffm/ours seq/read peaks/read
echo "$ours" | tail -n +2 | while IFS=$'\t' read -r name bytes peaks_s seq_s read_s; do
  ffmpeg_s=$(median_ffmpeg "$data_dir/$name")
  awk -v name="$name" -v bytes="$bytes" -v p="$peaks_s" -v s="$seq_s" -v r="$read_s" -v f="$ffmpeg_s" 'BEGIN {
    printf "%-20s %10.1f %10.1f %10.1f %10.1f %10.2f %10.2f %10.2f\n", name, bytes / 1e6, bytes / p / 1e6,
           bytes / s / 1e6, bytes / r / 1e6, f / p, r / s, r / p
  }'
done
echo "ffm/ours: times faster than ffmpeg's decode to null; seq/read, peaks/read: share of the cached-read speed."
