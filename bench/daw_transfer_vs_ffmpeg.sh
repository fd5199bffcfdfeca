#!/usr/bin/env bash
# The transfer road against ffmpeg, a process per sound: N one-minute stereo 48 kHz 24-bit
# WAVs, each rendered (a 2 s region from 10 s, the first of two channels, ×1.25 varispeed,
# 3 ms linear fades), rewritten to 44.1 kHz 16-bit and staged into a transfer folder by
# `daw_transfer_command`, against one ffmpeg per sound doing the same conversion:
#   atrim=10:12, afade in/out 3 ms, pan=mono|c0=c0, asetrate=60000, aresample=44100 (soxr),
#   pcm_s16le.
# Each pass runs every sound once in a row, timed whole by /usr/bin/time (start-up of every
# process included): the first pass beside the median of the warm ones, the warm passes' CPU
# seconds and the largest peak resident size; the ratio ours/ffmpeg is of the warm medians.
# Then the peak memory of single renders of a one-minute and a one-hour 8-channel file: the
# same region render (the file stages read the source in blocks, so the peak should not grow
# with the file), and the whole file's first channel rewritten to 44.1 kHz 16-bit (channel
# stage, resampler and rewrite all in blocks) beside ffmpeg doing that.
#
#   bench/daw_transfer_vs_ffmpeg.sh [--build-dir DIR] [--data DIR] [--sounds N] [--passes N]
#                                   [--load] [--no-long]
#
#   --data DIR   keep the generated files in DIR and reuse them (default: a folder in $TMPDIR,
#                removed at the end); the one-hour 8-channel file is 4.1 GB
#   --sounds N   one-minute sounds per pass (default 50)
#   --passes N   warm passes after the first (default 2)
#   --load       four busy threads (shell loops) beside every figure, ours and ffmpeg's alike
#   --no-long    leave out the one-hour file
#
# It builds nothing. Build first (in a build folder configured with -DQUILLMAR_BUILD_BENCH=ON):
#   cmake --build build --target daw_transfer_command
# Needs ffmpeg (with soxr) and GNU time.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
sounds=50
passes=2
load=0
long=1
count() { case "$2" in ''|*[!0-9]*|0) echo "$1 needs a count, not '$2'" >&2; exit 2 ;; esac; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --sounds) count "$1" "$2"; sounds=$2; shift 2 ;;
    --passes) count "$1" "$2"; passes=$2; shift 2 ;;
    --load) load=1; shift ;;
    --no-long) long=0; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bin="$build_dir/bench/daw_transfer_command"
[ -x "$bin" ] || { echo "missing $bin; build it first" >&2; exit 1; }

own_data=0
if [ -z "$data_dir" ]; then
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-daw-transfer-XXXXXX")
  own_data=1
fi
mkdir -p "$data_dir/sounds"
scratch=$(mktemp -d "$data_dir/run-XXXXXX")
load_pids=()
cleanup() {
  [ ${#load_pids[@]} -eq 0 ] || kill "${load_pids[@]}" 2>/dev/null || true
  rm -rf "$scratch"
  [ "$own_data" -eq 0 ] || rm -rf "$data_dir"
}
trap cleanup EXIT

gen() { ffmpeg -v error -nostdin -y "$@"; }
for i in $(seq -w 1 "$sounds"); do
  f="$data_dir/sounds/sound-$i.wav"
  [ -s "$f" ] || gen -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:seed=$((10#$i)),aformat=channel_layouts=stereo" \
    -t 60 -c:a pcm_s24le "$f"
done
eight="anoisesrc=color=pink:amplitude=0.2:sample_rate=48000,aformat=channel_layouts=7.1"
[ -s "$data_dir/minute-8ch.wav" ] || gen -f lavfi -i "$eight" -t 60 -c:a pcm_s24le "$data_dir/minute-8ch.wav"
if [ "$long" -eq 1 ]; then
  [ -s "$data_dir/hour-8ch.wav" ] || gen -f lavfi -i "$eight" -t 3600 -c:a pcm_s24le -rf64 auto "$data_dir/hour-8ch.wav"
fi

# Ours runs with a home of its own: its temporary folder (Documents/Quillmar/Temp) and the
# transfer folder live in the scratch folder and are emptied before every pass.
export QUILLMAR_BENCH_BIN="$bin" QUILLMAR_BENCH_DATA="$data_dir" QUILLMAR_BENCH_SCRATCH="$scratch"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
filter="atrim=start=10:end=12,asetpts=PTS-STARTPTS,afade=t=in:d=0.003,afade=t=out:st=1.997:d=0.003,pan=mono|c0=c0,asetrate=60000,aresample=44100:resampler=soxr"
export QUILLMAR_BENCH_FILTER="$filter"
ours_pass() {
  local f
  for f in "$QUILLMAR_BENCH_DATA"/sounds/*.wav; do
    "$QUILLMAR_BENCH_BIN" "$f" "$QUILLMAR_BENCH_SCRATCH/transfer" 10 12 0 1.25 44100 16 >/dev/null || return 1
  done
}
peer_pass() {
  local f
  mkdir -p "$QUILLMAR_BENCH_SCRATCH/peer"
  for f in "$QUILLMAR_BENCH_DATA"/sounds/*.wav; do
    ffmpeg -v error -nostdin -y -i "$f" -af "$QUILLMAR_BENCH_FILTER" -c:a pcm_s16le \
      "$QUILLMAR_BENCH_SCRATCH/peer/$(basename "$f")" || return 1
  done
}
export -f ours_pass peer_pass
fresh() { rm -rf "$scratch/home" "$scratch/transfer" "$scratch/peer"; mkdir -p "$scratch/home"; }

# "wall cpu peak_MiB" of one command, or "fail".
timed() {
  if /usr/bin/time -f '%e %U %S %M' -o "$scratch/time.txt" "$@" >/dev/null 2>"$scratch/stderr.txt"; then
    awk '{ printf "%.3f %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$scratch/time.txt"
  else
    echo "fail"
    tail -5 "$scratch/stderr.txt" | sed 's/^/    /' >&2
  fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'; }
# "first warm_median cpu_median peak_max" of 1 + passes runs, each from a fresh scratch.
process_figures() {
  local runs=() i
  for i in $(seq 0 "$passes"); do
    fresh
    runs+=("$(timed "$@")")
  done
  if printf '%s\n' "${runs[@]}" | grep -q fail; then echo "fail"; return; fi
  local first warm cpu peak
  first=$(echo "${runs[0]}" | awk '{ print $1 }')
  warm=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $1 }' | median)
  cpu=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $2 }' | median)
  peak=$(printf '%s\n' "${runs[@]}" | awk '$3 > m { m = $3 } END { print m }')
  echo "$first $warm $cpu $peak"
}
describe() {
  [ "$1" = fail ] && { echo "failed"; return; }
  echo "$1" | awk '{ printf "%.2f / %.2f s (cpu %.2f s, peak %.0f MiB)", $1, $2, $3, $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
frames_of() { ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=sample_rate,channels,duration_ts,bits_per_sample -of csv=p=0 "$1"; }

main() {
  if [ "$load" -eq 1 ]; then
    for _ in 1 2 3 4; do
      bash -c 'while :; do :; done' &
      load_pids+=($!)
    done
  fi
  local ours peer
  ours=$(process_figures bash -c ours_pass)
  local one_ours one_peer
  one_ours=$(ls "$scratch/transfer" | head -1)
  one_ours="$scratch/transfer/$one_ours"
  [ -f "$one_ours" ] && one_ours=$(frames_of "$one_ours") || one_ours="none"
  peer=$(process_figures bash -c peer_pass)
  one_peer=$(frames_of "$(ls -d "$scratch"/peer/*.wav | head -1)")

  local minute_region hour_region hour_whole hour_whole_peer=""
  fresh
  minute_region=$(timed "$bin" "$data_dir/minute-8ch.wav" "$scratch/transfer" 10 12 0 1.25 44100 16)
  if [ "$long" -eq 1 ]; then
    fresh
    hour_region=$(timed "$bin" "$data_dir/hour-8ch.wav" "$scratch/transfer" 10 12 0 1.25 44100 16)
    fresh
    hour_whole=$(timed "$bin" "$data_dir/hour-8ch.wav" "$scratch/transfer" 0 0 0 1 44100 16)
    fresh
    mkdir -p "$scratch/peer"
    hour_whole_peer=$(timed ffmpeg -v error -nostdin -y -i "$data_dir/hour-8ch.wav" \
      -af "pan=mono|c0=c0,aresample=44100:resampler=soxr" -c:a pcm_s16le "$scratch/peer/hour.wav")
  fi
  [ ${#load_pids[@]} -eq 0 ] || kill "${load_pids[@]}" 2>/dev/null || true
  load_pids=()

  echo "daw transfer vs ffmpeg, $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)," \
    "cores $(taskset -pc $$ | sed 's/.*: //'), $([ "$load" -eq 1 ] && echo "4 busy threads beside it" || echo "no load of its own")"
  echo
  echo "$sounds one-minute stereo sounds, a process per sound (first / warm wall, warm cpu, peak):"
  echo "  ours   (render, rewrite 44.1 kHz 16-bit, stage): $(describe "$ours")"
  echo "  ffmpeg (atrim, afade, pan, asetrate/aresample, pcm_s16le): $(describe "$peer")"
  [ "$ours" = fail ] || [ "$peer" = fail ] || echo "  ratio ours/ffmpeg, warm medians: $(ratio "$(echo "$ours" | awk '{ print $2 }')" "$(echo "$peer" | awk '{ print $2 }')")x" \
    "(first passes: $(ratio "$(echo "$ours" | awk '{ print $1 }')" "$(echo "$peer" | awk '{ print $1 }')")x)"
  echo "  one output (rate, channels, frames, bits): ours $one_ours; ffmpeg $one_peer"
  echo
  echo "single renders, 8 channels (wall s, cpu s, peak MiB):"
  echo "  region road, one minute: $minute_region"
  if [ "$long" -eq 1 ]; then
    echo "  region road, one hour:   $hour_region"
    echo "  whole first channel of the hour, 44.1 kHz 16-bit: ours $hour_whole; ffmpeg $hour_whole_peer"
  fi
}
main
