#!/usr/bin/env bash
# The one test command: install what is missing, configure, build everything, run the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR="${QUILLMAR_BUILD_DIR:-build}"
WERROR=OFF
TEST_HOOKS="${QUILLMAR_TEST_HOOKS:-OFF}"
# CI builds with warnings as errors and with the test-only hooks the window's smoke test
# drives (the upgrade overlay's hold).
if [ -n "${CI:-}" ]; then WERROR=ON; TEST_HOOKS=ON; fi

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUILLMAR_WERROR="$WERROR" \
  -DQUILLMAR_TEST_HOOKS="$TEST_HOOKS" \
  -DQUILLMAR_SANITIZE="${QUILLMAR_SANITIZE:-OFF}"

JOBS="${QUILLMAR_JOBS:-$(nproc)}"
cmake --build "$BUILD_DIR" --parallel "$JOBS"

cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$JOBS" --timeout 600
