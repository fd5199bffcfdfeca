#!/usr/bin/env bash
# Our decoder against ffmpeg on a folder of files written by many encoders (ffmpeg, sox)
# and on damaged copies of them (truncated, bytes damaged mid-file, junk appended, 4 KiB
# zeroed, header bytes damaged, a header that states more audio than there is), made in
# a temporary folder: prints one row per file, then the counts decoded fully (as many
# frames as ffmpeg, or more) / partly (frames lost against ffmpeg) / refused, the refusal
# causes, and every waveform whose duration is not the decoded one.
#   scripts/decode_census.sh [--keep FOLDER] [--timeout SECONDS]
# QUILLMAR_BUILD_DIR (default build) and QUILLMAR_JOBS (default 2) as for the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QUILLMAR_BUILD_DIR:-build}"
JOBS="${QUILLMAR_JOBS:-2}"

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target quillmar_mutated_audio_driver >/dev/null
exec /usr/bin/python3 scripts/decode_census.py --driver "$BUILD_DIR/tests/quillmar_mutated_audio_driver" \
  --jobs "$JOBS" "$@"
