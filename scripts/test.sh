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

# The test build carries line tables only (-g1): a failing test needs file and line in a
# backtrace, not every variable, and full debug information costs a third of a cold build's
# compile time. A build of your own keeps the build type's -g.
DEBUG_INFO="${QUILLMAR_DEBUG_INFO:--g1}"
# It optimises at -O1: a cold build took 2,673 CPU-seconds against 3,002 at -O2 and the suite
# used no more CPU. A build with the benchmarks keeps a release's -O2, since their figures
# must be what a user's program does.
if [ "${QUILLMAR_BUILD_BENCH:-OFF}" = "ON" ]; then OPT_DEFAULT=-O2; else OPT_DEFAULT=-O1; fi
OPT="${QUILLMAR_OPT:-$OPT_DEFAULT}"
# The benchmarks are programs run by hand and no test needs them; they are a sixth of a
# cold build, so the test command leaves them out (QUILLMAR_BUILD_BENCH=ON builds them too;
# a plain `cmake -S . -B build` builds them as before). The tests (and debug information
# kept in the programs) are set by name, so a folder that scripts/run.sh configured its
# way builds the test command's way here.
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$OPT $DEBUG_INFO -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$OPT $DEBUG_INFO -DNDEBUG" \
  -DQUILLMAR_WERROR="$WERROR" \
  -DQUILLMAR_TEST_HOOKS="$TEST_HOOKS" \
  -DQUILLMAR_SANITIZE="${QUILLMAR_SANITIZE:-OFF}" \
  -DQUILLMAR_BUILD_TESTS=ON \
  -DQUILLMAR_SPLIT_DEBUG=OFF \
  -DQUILLMAR_BUILD_BENCH="${QUILLMAR_BUILD_BENCH:-OFF}"

JOBS="${QUILLMAR_JOBS:-$(nproc)}"
cmake --build "$BUILD_DIR" --parallel "$JOBS"

# Tests run half as many again at once as there are jobs: a fifth of the suite's time is
# spent waiting (a helper's time-out, a child process, a virtual display), which the
# extra tests fill. On two cores the suite took 557 s at three at once against 637 s at two,
# for the same CPU time; every test waits for its event, so the extra load fails none.
TEST_JOBS="${QUILLMAR_TEST_JOBS:-$((JOBS + (JOBS + 1) / 2))}"
cd "$BUILD_DIR"
# The suite runs with a temporary folder of its own, so that what a test leaves there is
# seen: every test removes what it made, also when it fails, and anything left is listed
# and fails the run (QUILLMAR_TMP_LEFT_FAILS=0 only lists it). The folder itself goes at
# the end, whatever happened.
SUITE_TMP="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-suite-XXXXXX")"
# Open to every user as /tmp is: some tests run a part as an unprivileged user.
chmod 1777 "$SUITE_TMP"
remove_suite_tmp() {
  chmod -R u+rwx "$SUITE_TMP" 2>/dev/null || true
  rm -rf "$SUITE_TMP" 2>/dev/null || true
}
trap remove_suite_tmp EXIT
status=0
TMPDIR="$SUITE_TMP" ctest --output-on-failure --parallel "$TEST_JOBS" --timeout 600 || status=$?
left="$(find "$SUITE_TMP" -mindepth 1 -maxdepth 1 -printf '  %P\n' 2>/dev/null | sort)"
if [ -n "$left" ]; then
  echo "The tests left these in their temporary folder ($SUITE_TMP):" >&2
  echo "$left" >&2
  if [ "${QUILLMAR_TMP_LEFT_FAILS:-1}" != 0 ] && [ "$status" -eq 0 ]; then status=1; fi
fi
exit "$status"
