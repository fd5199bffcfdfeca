#!/usr/bin/env bash
# Installs what is missing, builds what a user runs and starts the main program.
#   QUILLMAR_BUILD_DIR  build folder (default: build-run, apart from the test command's build)
#   QUILLMAR_JOBS       parallel build jobs (default: the number of processors)
#   QUILLMAR_RUN_BUILD_ONLY=1  build, and start nothing (for an install: cmake --install build-run)
#   QUILLMAR_TEST_HOOKS=ON     with the test-only hooks (the frame dump the journeys read)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_ONLY="${QUILLMAR_RUN_BUILD_ONLY:-}"

# Checked first: without a display there is nothing to build for.
if [ -z "$BUILD_ONLY" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start Quillmar from a desktop session or under xvfb-run" >&2
  exit 1
fi

bash scripts/setup.sh
BUILD_DIR="${QUILLMAR_BUILD_DIR:-build-run}"
JOBS="${QUILLMAR_JOBS:-$(nproc)}"
# What a user runs: optimised, with line tables only (full debug information makes the
# program ten times larger) moved to Quillmar.debug beside the program (addr2line and gdb
# follow its link, so a crash log's addresses still resolve to file and line), and without
# the tests and benchmarks, which nothing the window starts needs.
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQUILLMAR_TEST_HOOKS="${QUILLMAR_TEST_HOOKS:-OFF}" \
  -DQUILLMAR_BUILD_TESTS=OFF \
  -DQUILLMAR_SPLIT_DEBUG=ON \
  -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
# The window and what it starts: the plug-in host helper (scans, the rack, the editors)
# and the AI voice service. `cmake --install "$BUILD_DIR"` installs all three.
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target Quillmar quillmar-plugin-host quillmar-ai-voice-service
[ -n "$BUILD_ONLY" ] && exit 0
exec "$BUILD_DIR/gui/Quillmar" "$@"
