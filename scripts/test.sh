#!/usr/bin/env bash
# The one test command: install what is missing, configure, build everything, run the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR="${QUILLMAR_BUILD_DIR:-build}"
WERROR=OFF
if [ -n "${CI:-}" ]; then WERROR=ON; fi

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUILLMAR_WERROR="$WERROR" \
  -DQUILLMAR_SANITIZE="${QUILLMAR_SANITIZE:-OFF}"

JOBS="${QUILLMAR_JOBS:-$(nproc)}"
cmake --build "$BUILD_DIR" --parallel "$JOBS"

cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$JOBS" --timeout 600
