# What the large-file benchmarks beside ffmpeg share (audio_decode_vs_ffmpeg.sh,
# waveform_peaks_vs_ffmpeg.sh): their options, the benchmark program, the generated files
# (a 1 GiB 24-bit WAV, ten-minute MP3, FLAC and M4A), our program's rows (`ours`) and the
# median time of the ffmpeg command (`median_ffmpeg FILE`).
# Sourced after `set -euo pipefail` with `bench_name` (the program) and `ffmpeg_output`
# (the ffmpeg arguments after the input) set.

script_dir=$(cd "$(dirname "$0")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
keep=0
passes=3

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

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

bench_bin="$build_dir/bench/$bench_name"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin; build it first:" >&2
  echo "  cmake -S . -B build && cmake --build build --target $bench_name" >&2
  exit 1
fi

if [ -z "$data_dir" ]; then
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-$bench_name-XXXXXX")
  if [ "$keep" -eq 0 ]; then remove_data_dir=1; trap 'rm -rf "$data_dir"' EXIT; else echo "data: $data_dir"; fi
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

# A script that times our program otherwise sets skip_in_process_rows=1 before sourcing.
if [ "${skip_in_process_rows:-0}" -eq 0 ]; then ours=$("$bench_bin" --passes="$passes" "${files[@]}"); fi

median_ffmpeg() {
  local file=$1 times=()
  for _ in $(seq "$passes"); do
    local start end
    start=$(date +%s.%N)
    ffmpeg -v error -nostdin -i "$file" "${ffmpeg_output[@]}"
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (passes + 1) / 2 ))p"
}
