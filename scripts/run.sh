#!/usr/bin/env bash
# Installs what is missing, builds, and starts the main program.
#   QUILLMAR_BUILD_DIR  build folder (default: build)
#   QUILLMAR_JOBS       parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

# Checked first: without a display there is nothing to build for.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start Quillmar from a desktop session or under xvfb-run" >&2
  exit 1
fi

bash scripts/setup.sh
BUILD_DIR="${QUILLMAR_BUILD_DIR:-build}"
JOBS="${QUILLMAR_JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target Quillmar
exec "$BUILD_DIR/gui/Quillmar" "$@"
