#!/usr/bin/env bash
# Offline renders against the command-line tools on one 10-minute stereo 48 kHz file:
#   - resampling to 44.1 kHz: ours vs `sox F -r 44100 out.wav rate -v` and
#     `ffmpeg -i F -af aresample=resampler=soxr -ar 44100 out.wav`, at ffmpeg's default
#     soxr precision (20 bits) and at ours (precision=28); also ours as a whole process;
#   - ×0.5 and ×2 with the pitch kept: ours vs the `rubberband` command (-3, R3 engine),
#     with our own stretchers (phase vocoder, WSOLA) printed beside them;
#   - ×0.5 and ×2 varispeed (pitch follows speed): ours vs `sox F out.wav speed S` and
#     `ffmpeg -af asetrate=48000×S,aresample=48000:resampler=soxr`.
# Prints seconds and the ratio tool/ours (above 1: ours is faster). One pass each.
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target offline_render_bench
# Usage: bench/offline_render_vs_tools.sh [--build-dir DIR] [--data DIR]
# Needs ffmpeg, sox and rubberband (package rubberband-cli).
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bench_bin="$build_dir/bench/offline_render_bench"
[ -x "$bench_bin" ] || { echo "missing $bench_bin; build it first" >&2; exit 1; }
if [ -z "$data_dir" ]; then
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-render-bench-XXXXXX")
  trap 'rm -rf "$data_dir"' EXIT
fi
mkdir -p "$data_dir"
src="$data_dir/ten-minutes-48k.wav"
[ -s "$src" ] || ffmpeg -v error -nostdin -y -f lavfi \
  -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000,aformat=channel_layouts=stereo" \
  -t 600 -c:a pcm_s24le "$src"
out="$data_dir/out.wav"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
ours() {  # benchmark filter → seconds
  QUILLMAR_BENCH_AUDIO="$src" "$bench_bin" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR>1 && $1 ~ /BM_/ {print $3; exit}'
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
report() { printf '%-44s %8.2f s   %-34s %8.2f s   ratio %s\n' "$1" "$2" "$3" "$4" "$(ratio "$4" "$2")"; }

ours_rs=$(ours 'BM_Resample48kTo44k1/')
report "ours resample 48k->44.1k" "$ours_rs" "sox rate -v" "$(seconds sox "$src" -r 44100 "$out" rate -v)"
report "ours resample 48k->44.1k" "$ours_rs" "ffmpeg aresample=soxr" \
  "$(seconds ffmpeg -v error -nostdin -y -i "$src" -af aresample=resampler=soxr -ar 44100 -c:a pcm_s24le "$out")"
ff28=$(seconds ffmpeg -v error -nostdin -y -i "$src" -af aresample=resampler=soxr:precision=28 -ar 44100 \
  -c:a pcm_s24le "$out")
report "ours resample 48k->44.1k" "$ours_rs" "ffmpeg aresample=soxr precision=28" "$ff28"
# Like for like with the commands: the bench program's start-up counted too.
report "ours resample, whole process" \
  "$(QUILLMAR_BENCH_AUDIO="$src" seconds "$bench_bin" --benchmark_filter='BM_Resample48kTo44k1/')" \
  "ffmpeg aresample=soxr precision=28" "$ff28"
for speed in 50 200; do
  # rubberband's -t is the time ratio: output duration ÷ input duration.
  tempo=$(echo "scale=4; 100 / $speed" | bc -l)
  rb=$(seconds rubberband -3 -t "$tempo" "$src" "$out")
  ours_pp=$(ours "BM_PlaybackMod/1/$speed/")
  report "ours pitch-preserving x$(ratio "$speed" 100)" "$ours_pp" "rubberband -3" "$rb"
  for algo in 2 3; do
    t=$(ours "BM_PlaybackMod/$algo/$speed/")
    printf '  ours %s x%s: %s s\n' "$([ "$algo" = 2 ] && echo quillmar-pv || echo quillmar-wsola)" \
      "$(ratio "$speed" 100)" "${t:-n/a}"
  done
  factor=$(ratio "$speed" 100)
  ours_vs=$(ours "BM_PlaybackMod/0/$speed/")
  report "ours varispeed x$factor" "$ours_vs" "sox speed" "$(seconds sox "$src" "$out" speed "$factor")"
  report "ours varispeed x$factor" "$ours_vs" "ffmpeg asetrate+soxr" \
    "$(seconds ffmpeg -v error -nostdin -y -i "$src" -af "asetrate=$((480 * speed)),aresample=48000:resampler=soxr" \
      -c:a pcm_s24le "$out")"
done
