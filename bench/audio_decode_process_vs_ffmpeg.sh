#!/usr/bin/env bash
# Decoding as the program does it: one whole-file decode to float samples per process,
# ours (`build/bench/audio_decode_bench --once FILE`) against one ffmpeg process per file,
# both timed whole (start-up included) on the same generated files in one run:
#   - a 1 GiB 24-bit stereo WAV against `ffmpeg -i F -f f32le -y /dev/null` (goal 0.5);
#   - a 10-minute 24-bit WAV, 10-minute MP3 and FLAC against `ffmpeg -i F -f null -`
#     (goals 0.5, 1.0, 1.0).
# Each file is run once first (page cache warm, the process fresh: reported as "first")
# and then --passes more times (their median: "warm"). Peak memory is each process's
# peak resident set (GNU time, MiB); ours also against the size of the floats it returns
# (goal: output + 64 MiB). Differences in work: ours keeps the samples in memory, ffmpeg
# writes them to /dev/null or drops them; neither writes to disk.
#
# Under the table, per workload and program, the median user time and the lowest and
# highest system time and minor page faults of its runs: the system time (the kernel
# clearing the fresh pages of the output) swings between identical runs on a virtual
# machine while the fault count stays put.
#
# The last line is a summary for scripts:
#   summary decode_process load=quiet|busyN wav1g.ours_s=S wav1g.ffmpeg_s=S wav1g.ratio=R
#     wav1g.peak_over_output_mb=MB … (the same for wav10m, mp3, flac)
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target audio_decode_bench
#
# Usage: bench/audio_decode_process_vs_ffmpeg.sh [--build-dir DIR] [--data DIR] [--keep]
#        [--passes N] [--busy N]
#   --busy N     run N spinning processes beside every timed process (a load generator;
#                under `taskset -c 0,1` they share those cores)
# Needs ffmpeg, GNU time (/usr/bin/time) and about 1.5 GB of free space in the data folder.
set -euo pipefail

busy=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
case "$busy" in ''|*[!0-9]*) echo "not a count: $busy" >&2; exit 2 ;; esac
set -- "${args[@]+"${args[@]}"}"

bench_name=audio_decode_bench
ffmpeg_output=(-f null -)
skip_in_process_rows=1
source "$(dirname "$0")/long_audio_files.sh"

wav10="$data_dir/ten-minutes-24bit.wav"
[ -s "$wav10" ] || gen -f lavfi -i "$signal" -t 600 -c:a pcm_s24le "$wav10"

busy_pids=()
stop_busy() { for pid in "${busy_pids[@]+"${busy_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done; busy_pids=(); }
trap 'stop_busy; if [ "${remove_data_dir:-0}" -eq 1 ]; then rm -rf "$data_dir"; fi' EXIT
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  busy_pids+=("$!")
done

# One process: "seconds peak_mb user_s sys_s minor_faults".
time_process() {
  local stats start end
  stats=$(mktemp)
  start=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S %R' -o "$stats" "$@" > /dev/null
  end=$(date +%s.%N)
  tail -n 1 "$stats" | awk -v a="$start" -v b="$end" '{ printf "%.4f %.1f %s %s %s\n", b - a, $1 / 1024, $2, $3, $4 }'
  rm -f "$stats"
}

# "first_s warm_median_s peak_mb" over 1 + passes runs of one command; the user and system
# seconds and minor faults of every run are kept in $cpu_file ("user sys faults" a line).
runs() {
  local first rest=() peak line
  first=$(time_process "$@")
  : > "$cpu_file"
  echo "$first" | awk '{ print $3, $4, $5 }' >> "$cpu_file"
  peak=$(echo "$first" | awk '{ print $2 }')
  for _ in $(seq "$passes"); do
    line=$(time_process "$@")
    rest+=("$(echo "$line" | awk '{ print $1 }')")
    echo "$line" | awk '{ print $3, $4, $5 }' >> "$cpu_file"
    peak=$(echo "$line" | awk -v a="$peak" '{ print ($2 > a) ? $2 : a }')
  done
  local median
  median=$(printf '%s\n' "${rest[@]}" | sort -g | sed -n "$(( (passes + 1) / 2 ))p")
  echo "$(echo "$first" | awk '{ print $1 }') $median $peak"
}
# "user median, system min-max, faults min-max" of the runs in $cpu_file.
cpu_spread() {
  sort -g "$cpu_file" | awk 'NR == 1 { smin = smax = $2; fmin = fmax = $3 }
    { u[NR] = $1; if ($2 < smin) smin = $2; if ($2 > smax) smax = $2; if ($3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3 }
    END { printf "user %.2f s, sys %.2f-%.2f s, faults %d-%d", u[int((NR + 1) / 2)], smin, smax, fmin, fmax }'
}
cpu_file=$(mktemp)

load=quiet
[ "$busy" -eq 0 ] || load="busy$busy"
echo "one decode per process, $load; first = the first process, warm = median of $passes more"
printf '%-8s %9s %9s %9s %9s %9s %7s %6s %9s %9s %9s\n' workload out_MiB ours_1st ours_warm ffm_1st ffm_warm ratio goal \
  ours_peak over_out ffm_peak
summary="summary decode_process load=$load"
cpu_lines=()
row() {
  local key=$1 goal=$2 file=$3; shift 3
  local ours ffm out_mb
  ours=$(runs "$bench_bin" --once "$file")
  cpu_lines+=("$key ours: $(cpu_spread)")
  ffm=$(runs ffmpeg -v error -nostdin -i "$file" "$@")
  cpu_lines+=("$key ffmpeg: $(cpu_spread)")
  out_mb=$("$bench_bin" --once "$file" | awk -F'\t' 'NR == 2 { print $5 }')
  read -r o1 ow op <<< "$ours"
  read -r f1 fw fp <<< "$ffm"
  local ratio over
  ratio=$(awk -v a="$ow" -v b="$fw" 'BEGIN { printf "%.2f", a / b }')
  over=$(awk -v p="$op" -v o="$out_mb" 'BEGIN { printf "%.1f", p - o }')
  printf '%-8s %9.1f %9.3f %9.3f %9.3f %9.3f %7s %6s %9.1f %9.1f %9.1f\n' "$key" "$out_mb" "$o1" "$ow" "$f1" "$fw" \
    "$ratio" "$goal" "$op" "$over" "$fp"
  summary+=" $key.ours_s=$ow $key.ours_first_s=$o1 $key.ffmpeg_s=$fw $key.ratio=$ratio $key.peak_over_output_mb=$over"
}
row wav1g 0.5 "$wav" -f f32le -y /dev/null
row wav10m 0.5 "$wav10" -f null -
row mp3 1.0 "$data_dir/ten-minutes.mp3" -f null -
row flac 1.0 "$data_dir/ten-minutes.flac" -f null -
echo "ratio: ours_warm / ffm_warm; over_out: our peak minus the size of the floats we return (goal <= 64)"
echo "CPU of every run (first and warm): user median, system time and minor page faults from lowest to highest"
printf '  %s\n' "${cpu_lines[@]}"
rm -f "$cpu_file"
echo "$summary"
