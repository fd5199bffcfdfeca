#!/usr/bin/env bash
# Decoding to float samples: our whole-file decode against the ffmpeg command, on the same
# generated files in one run, and for the WAV file against the floor of reading it from
# the page cache.
#
# Makes (or reuses with --data DIR) a 24-bit stereo 48 kHz WAV of about 1 GB and
# 10-minute stereo MP3, FLAC and AAC (M4A) files from one noise-and-tone source, then
#   - runs build/bench/audio_decode_bench on them (our decode and the cached read),
#   - times `ffmpeg -v error -i F -f f32le -y /dev/null` on each file,
# and prints MB/s and the ratios ours/ffmpeg and ours/read (medians of --passes runs).
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target audio_decode_bench
#
# Usage: bench/audio_decode_vs_ffmpeg.sh [--build-dir DIR] [--data DIR] [--keep] [--passes N]
#   --data DIR   use the files in DIR (generated there first when missing)
#   --keep       keep the generated temporary folder (its path is printed)
# Needs ffmpeg and about 1.2 GB of free space in the data folder.
set -euo pipefail

bench_name=audio_decode_bench
ffmpeg_output=(-f f32le -y /dev/null)
source "$(dirname "$0")/long_audio_files.sh"

printf '%-20s %12s %12s %12s %12s %10s %10s\n' file MB ours_MB/s ffmpeg_MB/s read_MB/s ours/ffm ours/read
echo "$ours" | tail -n +2 | while IFS=$'\t' read -r name bytes _samples decode_s decode_mbps read_s read_mbps; do
  ffmpeg_s=$(median_ffmpeg "$data_dir/$name")
  awk -v name="$name" -v bytes="$bytes" -v ours="$decode_s" -v ours_mbps="$decode_mbps" -v ffm="$ffmpeg_s" \
      -v read_s="$read_s" -v read_mbps="$read_mbps" 'BEGIN {
    printf "%-20s %12.1f %12.1f %12.1f %12.1f %10.2f %10.2f\n", name, bytes / 1e6, ours_mbps,
           bytes / ffm / 1e6, read_mbps, ffm / ours, read_s / ours
  }'
done
echo "ours/ffm: how many times faster than the ffmpeg command; ours/read: share of the cached-read speed."
