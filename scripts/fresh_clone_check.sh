#!/usr/bin/env bash
# A newcomer's road, each step timed: a fresh clone of this checkout's HEAD with nothing
# beside it, the run command's build, its install into a prefix of its own, and the
# installed window (on an Xvfb of its own) scanning the test plug-ins, listing them in its
# picker and listing the UCS categories, and the installed voice service answering.
#   QUILLMAR_TEST_BUILD_DIR  the test build whose journey program and test plug-ins drive the
#                            installed window (default: build, as scripts/test.sh makes it)
#   QUILLMAR_JOBS            parallel build jobs for the clone's build (default: all processors)
#   QUILLMAR_KEEP_CLONE=1    keep the clone and the prefix (their folder is printed)
# It says only what it saw: the install journey must have run and passed, not skipped (a
# test build without the test hooks skips every journey and exits 0), so it is run first on
# the test build's own install, which fails at once with the reason, before the clone.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
test_build="${QUILLMAR_TEST_BUILD_DIR:-$repo/build}"
journey="$test_build/tests/quillmar_journey_tests"
install_journey=InstallJourney.TheInstalledWindowFindsItsHelperAndListsTheScannedPlugins
if [ ! -x "$journey" ]; then
  echo "fresh clone check: no journey program at $journey; build the tests first (scripts/test.sh)" >&2
  exit 1
fi
# How to get a test build with the hooks, for the failure's reason.
test_build_path="$(cd "$test_build" && pwd)"
if [ "$test_build_path" = "$repo/build" ]; then
  hooks_command="QUILLMAR_TEST_HOOKS=ON scripts/test.sh"
else
  hooks_command="QUILLMAR_BUILD_DIR=$test_build_path QUILLMAR_TEST_HOOKS=ON scripts/test.sh"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-fresh-clone.XXXXXX")"
if [ -n "${QUILLMAR_KEEP_CLONE:-}" ]; then
  echo "fresh clone check: working in $work (kept)"
else
  trap 'rm -rf "$work"' EXIT
fi

timed() {
  printf '%-44s %8.1f s\n' "$1" "$(awk "BEGIN { print $(date +%s.%N) - $2 }")"
}

step() {
  local name="$1"
  shift
  local start
  start="$(date +%s.%N)"
  if ! "$@" >"$work/step.log" 2>&1; then
    tail -n 40 "$work/step.log" >&2
    echo "fresh clone check: \"$name\" failed" >&2
    exit 1
  fi
  timed "$name" "$start"
}

# The install journey, with the environment given after the name: it must have run its one
# test and passed it; a skip is a failure with its reason.
journey_step() {
  local name="$1"
  shift
  local start
  start="$(date +%s.%N)"
  if ! env "$@" "$journey" --gtest_filter="$install_journey" >"$work/step.log" 2>&1; then
    tail -n 40 "$work/step.log" >&2
    echo "fresh clone check: \"$name\" failed" >&2
    exit 1
  fi
  if grep -q '^\[  SKIPPED \]' "$work/step.log"; then
    sed -n '/^\[ RUN      \]/,/^\[  SKIPPED \]/p' "$work/step.log" >&2
    echo "fresh clone check: \"$name\" skipped the journey: this build has no test hooks; run $hooks_command" >&2
    exit 1
  fi
  if ! grep -q '^\[  PASSED  \] 1 test\.$' "$work/step.log"; then
    tail -n 40 "$work/step.log" >&2
    echo "fresh clone check: \"$name\" ran no journey: $journey has no test $install_journey" >&2
    exit 1
  fi
  timed "$name" "$start"
}

journey_step "test build's window: scan, picker, UCS page"
clone="$work/quillmar"
step "git clone (HEAD, nothing beside it)" git clone --quiet --no-local "$repo" "$clone"
# The journey reads the window's frame dump, which only a build with the test hooks writes;
# nothing else of the run command's build changes.
step "scripts/run.sh (build only, test hooks)" env QUILLMAR_RUN_BUILD_ONLY=1 QUILLMAR_TEST_HOOKS=ON \
  bash "$clone/scripts/run.sh"
size=$(stat -c %s "$clone/build-run/gui/Quillmar")
printf '%-44s %8.1f MB\n' "size of build-run/gui/Quillmar" "$(awk "BEGIN { print $size / 1048576 }")"
if [ "$size" -ge $((60 * 1024 * 1024)) ]; then
  echo "fresh clone check: the program is 60 MB or more" >&2
  exit 1
fi
step "cmake --install build-run --prefix …" cmake --install "$clone/build-run" --prefix "$work/prefix"
journey_step "installed window: scan, picker, UCS page" QUILLMAR_JOURNEY_INSTALLED_PREFIX="$work/prefix"
# The installed service runs on its own (the window never starts it): started from the
# install tree on a port the system chooses, it answers its health request.
service_health() {
  local service="$work/prefix/libexec/quillmar/quillmar-ai-voice-service" token="fresh-clone-check-token-0123"
  QUILLMAR_AI_VOICE_SERVICE_TOKEN="$token" "$service" --port 0 --data-root "$work/service" 2>"$work/service.err" &
  local pid=$! port="" tries=0 answer=""
  while [ -z "$port" ] && kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 600 ]; do
    port="$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/service.err")"
    [ -n "$port" ] || { tries=$((tries + 1)); sleep 0.1; }
  done
  if [ -n "$port" ]; then
    answer="$(curl --silent --show-error --max-time 30 -H "X-Quillmar-AI-Token: $token" "http://127.0.0.1:$port/v1/health")" || true
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$answer"
  cat "$work/service.err"
  case "$answer" in *'"ok": true'*'"service": "quillmar-ai-voice-service"'*) ;; *) return 1 ;; esac
}
step "installed service: health answer" service_health
echo "fresh clone check: passed"
