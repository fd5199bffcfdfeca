#!/usr/bin/env bash
# process-file of a ten-minute stereo float file through the test gain against
# `cat input > output` on the same file (the I/O floor) and `dd bs=1M`, as whole processes with a
# warm page cache, the median of the passes printed with its CPU seconds; and process-file of an
# empty input, the helper's fixed cost (loading and setting up the plug-in).
#   bench/plugin_host_process_file_vs_cat.sh [build=build] [passes=5] [block=512]
set -euo pipefail
BUILD="${1:-build}"
PASSES="${2:-5}"
BLOCK="${3:-512}"
HOST="$BUILD/gui/quillmar-plugin-host"
GAIN="$BUILD/test-plugins/qm_gain.vst3"
[ -x "$HOST" ] && [ -d "$GAIN" ] || { echo "build quillmar-plugin-host and quillmar_test_plugins first" >&2; exit 1; }

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qm-process-file-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
IN="$DIR/in.f32"
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$IN" synth 600 sine 440 sine 660 gain -6
echo "input: $(stat -c %s "$IN") bytes (10 min, 2 ch, 48 kHz, f32); block $BLOCK; $PASSES passes"
cat "$IN" > /dev/null

# Prints "wall user system" of one run of the command in seconds to the millisecond (bash's
# own timer: no process of its own in the measurement).
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | tail -1
}

median_of() {  # label, command...
  local label="$1"; shift
  local runs=()
  for _ in $(seq "$PASSES"); do
    rm -f "$DIR/out.f32"
    runs+=("$(timed "$@")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(( (PASSES + 1) / 2 ))p" | {
    read -r wall user sys
    printf '%-14s wall %6.3f s  CPU %6.3f s (user %s, system %s)\n' "$label" "$wall" "$(echo "$user + $sys" | bc)" "$user" "$sys"
    echo "$wall" > "$DIR/$label.wall"
  }
}

median_of cat sh -c 'cat "$0" > "$1"' "$IN" "$DIR/out.f32"
# cat copies inside the kernel (copy_file_range); dd moves the bytes through user space in
# 1 MiB reads and writes as the helper must.
median_of dd dd if="$IN" of="$DIR/out.f32" bs=1M
: > "$DIR/empty.f32"
median_of empty-input "$HOST" process-file "$GAIN" - 48000 2 "$BLOCK" "$DIR/empty.f32" "$DIR/out.f32"
median_of process-file "$HOST" process-file "$GAIN" - 48000 2 "$BLOCK" "$IN" "$DIR/out.f32"
cmp -s "$IN" "$DIR/out.f32" && echo "output equals input (unity gain)" || echo "output differs from input" >&2
echo "ratio process-file / cat: $(echo "scale=2; $(cat "$DIR/process-file.wall") / $(cat "$DIR/cat.wall")" | bc)"
echo "ratio process-file / dd:  $(echo "scale=2; $(cat "$DIR/process-file.wall") / $(cat "$DIR/dd.wall")" | bc)"
