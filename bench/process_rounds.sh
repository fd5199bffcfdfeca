#!/usr/bin/env bash
# Whole processes in rounds: each round runs every named command once, in the order given
# (A B A B … when two builds are compared, the peer beside them), each timed from outside
# by GNU time, with the machine's load read before the round. Prints one line per run
# and, per command, the min / median / max of wall, user and system seconds, the peak
# resident MiB and the ratio of its medians to the first command's.
#
#   bench/process_rounds.sh [--rounds N] [--warm] NAME='COMMAND' NAME='COMMAND' ...
#
#   --rounds N  rounds (default 5)
#   --warm      one untimed round first (page cache, the binaries' own pages)
#
# A command is run by bash -c, its output thrown away; a failing command stops the run.
# Example (the old build against this one, and ffmpeg):
#   bench/process_rounds.sh --rounds 7 --warm \
#     old='OLD/build-bench/bench/audio_decode_bench --once F.mp3' \
#     new='build-bench/bench/audio_decode_bench --once F.mp3' \
#     ffmpeg='ffmpeg -v error -nostdin -i F.mp3 -f null -'
set -euo pipefail

rounds=5
warm=0
names=()
commands=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    *=*) names+=("${1%%=*}"); commands+=("${1#*=}"); shift ;;
    *) echo "not NAME=COMMAND: $1" >&2; exit 2 ;;
  esac
done
case "$rounds" in ''|*[!0-9]*|0) echo "not a count: $rounds" >&2; exit 2 ;; esac
[ "${#names[@]}" -gt 0 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-process-rounds-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "wall user sys peak_mib" of one run.
run_once() {
  local stats="$work/time" start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$stats" bash -c "$1" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $1" >&2; cat "$work/stderr" >&2; exit 1; }
  end=$(date +%s.%N)
  tail -n 1 "$stats" | awk -v a="$start" -v b="$end" '{ printf "%.4f %.3f %.3f %.1f\n", b - a, $1, $2, $3 / 1024 }'
}

if [ "$warm" -eq 1 ]; then
  for i in "${!names[@]}"; do run_once "${commands[$i]}" >/dev/null; done
fi
for round in $(seq "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  for i in "${!names[@]}"; do
    line=$(run_once "${commands[$i]}")
    echo "$line $load" >>"$work/${i}.runs"
    printf 'round %d load %s %-10s wall %s user %s sys %s peak %s MiB\n' "$round" "$load" "${names[$i]}" $line
  done
done

# min/median/max of column $2 of file $1.
spread() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf "%.3f / %.3f / %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
loads=$(cat "$work"/*.runs | awk '{ print $5 }' | sort -g | sed -n '1p;$p' | paste -sd- -)
echo "rounds: $rounds, load (1-minute) $loads; min / median / max"
base_wall=$(median "$work/0.runs" 1)
base_cpu=$(awk '{ print $2 + $3 }' "$work/0.runs" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
for i in "${!names[@]}"; do
  f="$work/${i}.runs"
  cpu=$(awk '{ print $2 + $3 }' "$f" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '%-10s wall %s s, user %s s, sys %s s, peak %s MiB; median wall %.2fx, CPU %.2fx of %s\n' "${names[$i]}" \
    "$(spread "$f" 1)" "$(spread "$f" 2)" "$(spread "$f" 3)" "$(spread "$f" 4)" \
    "$(awk -v a="$(median "$f" 1)" -v b="$base_wall" 'BEGIN { print a / b }')" \
    "$(awk -v a="$cpu" -v b="$base_cpu" 'BEGIN { print (b > 0) ? a / b : 0 }')" "${names[0]}"
done
