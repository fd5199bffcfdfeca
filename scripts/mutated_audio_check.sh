#!/usr/bin/env bash
# Damaged audio files through the decoder and the peak routes, each in a child process with
# a time limit, in the AddressSanitizer + UBSan build (not part of ctest's set).
#   scripts/mutated_audio_check.sh [files=300] [extra options of tests/fuzz/mutated_audio_check.py]
# QUILLMAR_BUILD_DIR (default build-asan) and QUILLMAR_JOBS (default 3) as for the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
FILES="${1:-300}"
shift || true
BUILD_DIR="${QUILLMAR_BUILD_DIR:-build-asan}"
JOBS="${QUILLMAR_JOBS:-3}"

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZE=ON \
    -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target quillmar_mutated_audio_driver
/usr/bin/python3 tests/fuzz/mutated_audio_check.py --driver "$BUILD_DIR/tests/quillmar_mutated_audio_driver" \
  --files "$FILES" --jobs "$JOBS" "$@"
