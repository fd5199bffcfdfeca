#!/usr/bin/env bash
# The load check: the journeys and the tests that wait on other threads or processes, run
# beside twice as many busy loops as the machine has cores, as on a machine shared with
# other builds. A test that waits for a time instead of for its event fails here.
#
#   scripts/stress-tests.sh [BUILD_DIR]     (default: build; build it first, e.g. scripts/test.sh)
#
#   QUILLMAR_STRESS_LOOPS   busy loops beside the tests (default: 2 × nproc)
#   QUILLMAR_STRESS_ROUNDS  how many times the tests run (default: 1)
#   QUILLMAR_JOBS           ctest's parallel level (default: nproc)
#   QUILLMAR_STRESS_ONLY    "journeys" or "timing" for one of the two sets
#   QUILLMAR_STRESS_MATCH   of those, only the tests whose CTest name matches this extended
#                           regular expression (e.g. '^RackJourney\.' for ten rounds of one file)
#
# The timing set is found in the sources: every suite of a test file that waits for other
# threads or processes (wait_until, recv_timeout, sleep_for, std::async, threads). The load
# is the busy loops alone; the machine's other work comes on top. It ends with the load the
# machine had, the time taken and the tests that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="$(realpath "${1:-build}")"
CORES="$(nproc)"
LOOPS="${QUILLMAR_STRESS_LOOPS:-$((2 * CORES))}"
ROUNDS="${QUILLMAR_STRESS_ROUNDS:-1}"
JOBS="${QUILLMAR_JOBS:-$CORES}"
ONLY="${QUILLMAR_STRESS_ONLY:-}"
MATCH="${QUILLMAR_STRESS_MATCH:-}"

if [ ! -f "$BUILD_DIR/CTestTestfile.cmake" ]; then
  echo "stress-tests: no test tree in $BUILD_DIR (build it first: scripts/test.sh)" >&2
  exit 2
fi

# The suites of the test files that wait on other threads or processes, as CTest names them:
# <program folder>/<suite>, a parameterised suite with its instantiation before it.
timing_regex() {
  local folder files suites=()
  for folder in core gui platform plugin-host ai-voice-service metadata-probe; do
    [ -d "$ROOT/tests/$folder" ] || continue
    mapfile -t files < <(grep -rlE 'wait_until|recv_timeout|sleep_for|std::async|std::j?thread|poll_until' \
                           "$ROOT/tests/$folder" --include='*_test.cpp' || true)
    [ "${#files[@]}" -gt 0 ] || continue
    local names
    names="$(grep -hoE '^(TEST|TEST_F|TEST_P|TYPED_TEST)\(\s*[A-Za-z0-9_]+' "${files[@]}" |
               sed -E 's/^[A-Z_]+\(\s*//' | sort -u | paste -sd'|' -)"
    [ -n "$names" ] && suites+=("$folder/(.+/)?($names)")
  done
  local IFS='|'
  echo "${suites[*]}"
}

pids=()
stop_loops() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_loops EXIT
# A stopped check (Ctrl+C, a time-out) still ends its busy loops.
trap 'exit 130' INT TERM

started="$(date +%s)"
for _ in $(seq "$LOOPS"); do
  sh -c 'while :; do :; done' &
  pids+=("$!")
done
echo "stress-tests: $LOOPS busy loops beside the tests on $CORES cores, ctest --parallel $JOBS, $ROUNDS round(s)"

# CTest's numbers of the tests to run: its -R takes no regular expression this long.
numbers() {
  local timing name_pattern='.*'
  timing="$(timing_regex)"
  # The name starts after "N ": a pattern anchored with ^ is anchored there.
  if [ -n "$MATCH" ]; then
    if [ "${MATCH:0:1}" = "^" ]; then name_pattern="(${MATCH:1})"; else name_pattern=".*(${MATCH})"; fi
  fi
  {
    if [ "$ONLY" != "timing" ]; then ctest -N -L journey | sed -nE 's/^ *Test +#([0-9]+): (.*)$/\1 \2/p'; fi
    if [ "$ONLY" != "journeys" ]; then
      ctest -N | sed -nE 's/^ *Test +#([0-9]+): (.*)$/\1 \2/p' | grep -E "^[0-9]+ ($timing)\$"
    fi
  } | { grep -E "^[0-9]+ $name_pattern" || true; } | sed -E 's/ .*//' | sort -nu | paste -sd, -
}

failed=0
log="$BUILD_DIR/stress-tests.log"
: >"$log"
chosen="$(cd "$BUILD_DIR" && numbers)"
if [ -z "$chosen" ]; then
  echo "stress-tests: no test matches${MATCH:+ $MATCH}" >&2
  exit 2
fi
echo "stress-tests: $(tr ',' '\n' <<<"$chosen" | wc -l) CTest tests (${ONLY:-journeys and timing})" | tee -a "$log"
for round in $(seq "$ROUNDS"); do
  echo "stress-tests: round $round" | tee -a "$log"
  (cd "$BUILD_DIR" && ctest -I "0,0,0,$chosen" --output-on-failure --parallel "$JOBS" --timeout 600) >>"$log" 2>&1 || failed=1
  echo "stress-tests: load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
done
stop_loops

echo "stress-tests: $(( $(date +%s) - started )) s; the whole output is in ${log#"$ROOT"/}"
grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)' "$log" || true
exit "$failed"
