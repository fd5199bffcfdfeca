#!/usr/bin/env bash
# Kills metadata writes of a large WAV file mid-way and checks that nothing stays behind:
# 20 writes are killed (SIGKILL) at random moments, then one more write runs to its end;
# afterwards no ".*.quillmar-metadata-tmp-*" file may remain in the folder and the file
# must still read as a WAV with its audio unchanged. Runs twice: with the unnamed
# temporary file the writer normally uses, and with a named temporary file from the start
# (the case where killed writes do leave copies, which the next write must remove).
#
#   bench/metadata_write_kill_loop.sh [--build-dir DIR] [--dir DIR] [--mb N] [--kills N]
#
# --dir: where the file goes (default: a new folder under $TMPDIR or /tmp; needs room for
# three copies). --mb: audio size in MiB (default 500). --kills: killed writes (default 20).
set -euo pipefail

build_dir=build
parent="${TMPDIR:-/tmp}"
mb=500
kills=20
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --dir) parent="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    --kills) kills="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

driver="$build_dir/bench/metadata_write_bench"
[[ -x "$driver" ]] || { echo "build it first: cmake --build $build_dir --target metadata_write_bench" >&2; exit 1; }

work="$(mktemp -d "$parent/quillmar-kill-loop.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

# A header written by Python, then random audio bytes (24-bit stereo frames of 6 bytes).
data_bytes=$(( mb * 1048576 / 6 * 6 ))
/usr/bin/python3 - "$work/in.wav" "$data_bytes" <<'PY'
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 6, 6, 24)
header = b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + size) + b'WAVE'
header += b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', size)
with open(path, 'wb') as f:
    f.write(header)
PY
head -c "$data_bytes" /dev/urandom >>"$work/in.wav"
audio_sum() { tail -c "$data_bytes" "$work/in.wav" | sha256sum | cut -d' ' -f1; }
audio_before=$(audio_sum)
echo "file: $work/in.wav ($(stat -c %s "$work/in.wav") bytes, file system $(stat -f -c %T "$work"))"

leftovers() { find "$work" -maxdepth 1 -name '.*.quillmar-metadata-tmp-*' | wc -l; }
leftover_bytes() { find "$work" -maxdepth 1 -name '.*.quillmar-metadata-tmp-*' -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

# How long one whole write takes, so the kills land at moments spread over it.
start=$(date +%s%N)
"$driver" full "$work/in.wav" >/dev/null
write_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one full write: ${write_ms} ms"

status=0
for mode in full full-named; do
  for ((i = 1; i <= kills; i++)); do
    "$driver" "$mode" "$work/in.wav" >/dev/null 2>&1 &
    pid=$!
    delay_ms=$(( RANDOM % (write_ms + 1) ))
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  left_after_kills=$(leftovers)
  bytes_after_kills=$(leftover_bytes)
  "$driver" "$mode" "$work/in.wav" >/dev/null
  left_after_write=$(leftovers)
  audio_after=$(audio_sum)
  audio_state=unchanged
  [[ "$audio_after" == "$audio_before" ]] || audio_state=CHANGED
  echo "$mode: $kills killed writes left $left_after_kills temporary files ($bytes_after_kills bytes);" \
       "after one more write: $left_after_write; audio $audio_state"
  if [[ "$left_after_write" -ne 0 || "$audio_state" != unchanged ]]; then status=1; fi
done
exit "$status"
