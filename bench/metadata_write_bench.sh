#!/usr/bin/env bash
# Times a metadata write of a few fields into a ~2 GB WAV file: our full rewrite, our
# clone-and-patch (only where the file system supports FICLONE), and ffmpeg's stream copy
# with a new title, on the same file in one run. Prints seconds and the ratio ours/ffmpeg.
#
#   bench/metadata_write_bench.sh [--build-dir DIR] [--dir DIR] [--mb N]
#
# --dir: where the big files go (default: a new folder under $TMPDIR or /tmp; must be a
# local disk with room for three copies). --mb: audio size in MiB (default 2048).
set -euo pipefail

build_dir=build
parent="${TMPDIR:-/tmp}"
mb=2048
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --dir) parent="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

driver="$build_dir/bench/metadata_write_bench"
[[ -x "$driver" ]] || { echo "build it first: cmake --build $build_dir --target metadata_write_bench" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is required" >&2; exit 1; }

work="$(mktemp -d "$parent/quillmar-write-bench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

# Real (incompressible) audio bytes: a header written by Python, then random data. 24-bit
# stereo frames are 6 bytes, so the data size is a whole number of frames.
frames=$(( mb * 1048576 / 6 ))
data_bytes=$(( frames * 6 ))
/usr/bin/python3 - "$work/in.wav" "$data_bytes" <<'PY'
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 6, 6, 24)
header = b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + size + (size & 1)) + b'WAVE'
header += b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', size)
with open(path, 'wb') as f:
    f.write(header)
PY
head -c "$data_bytes" /dev/urandom >>"$work/in.wav"
size=$(stat -c %s "$work/in.wav")
fstype=$(stat -f -c %T "$work")
echo "file: $work/in.wav ($size bytes, file system $fstype)"
cat "$work/in.wav" >/dev/null  # every run starts with the file in the page cache

now() { date +%s.%N; }
elapsed() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }

# (a) full rewrite
ours=$("$driver" full "$work/in.wav" | sed -n 's/^seconds=//p')
echo "ours (full rewrite):     ${ours} s"
nosync=$("$driver" full-nosync "$work/in.wav" | sed -n 's/^seconds=//p')
echo "ours (full, no fsync):   ${nosync} s   (the fsync of the new file is the difference)"

# (b) clone-and-patch: the first write above created the metadata chunks; the same
# fields again fit their slots, so only the clone and the patch cost time.
if "$driver" probe-clone "$work" >/dev/null; then
  clone=$("$driver" clone "$work/in.wav" | sed -n 's/^seconds=//p')
  echo "ours (clone-and-patch):  ${clone} s"
else
  echo "ours (clone-and-patch):  not supported on $fstype (no FICLONE)"
fi

# (c) ffmpeg stream copy with a new title
start=$(now)
ffmpeg -v error -y -i "$work/in.wav" -c copy -metadata title="Door Slam" "$work/out.wav"
peer=$(elapsed "$start" "$(now)")
echo "ffmpeg -c copy:          ${peer} s"

/usr/bin/python3 -c "import sys; a, b, p = map(float, sys.argv[1:]); print(f'ratio ours/ffmpeg: full rewrite {a / p:.2f}, without fsync {b / p:.2f}')" "$ours" "$nosync" "$peer"
