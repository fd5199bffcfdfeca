#!/usr/bin/env bash
# A newcomer's road, each step timed: a fresh clone of this checkout's HEAD with nothing
# beside it, the run command's build, its install into a prefix of its own, and the
# installed window (on an Xvfb of its own) scanning the test plug-ins, listing them in its
# picker and listing the UCS categories, and the installed voice service answering.
#   QUILLMAR_TEST_BUILD_DIR  the test build whose journey program and test plug-ins drive the
#                            installed window (default: build, as scripts/test.sh makes it)
#   QUILLMAR_JOBS            parallel build jobs for the clone's build (default: all processors)
#   QUILLMAR_KEEP_CLONE=1    keep the clone and the prefix (their folder is printed)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
test_build="${QUILLMAR_TEST_BUILD_DIR:-$repo/build}"
journey="$test_build/tests/quillmar_journey_tests"
if [ ! -x "$journey" ]; then
  echo "fresh clone check: no journey program at $journey; build the tests first (scripts/test.sh)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-fresh-clone.XXXXXX")"
if [ -n "${QUILLMAR_KEEP_CLONE:-}" ]; then
  echo "fresh clone check: working in $work (kept)"
else
  trap 'rm -rf "$work"' EXIT
fi

step() {
  local name="$1"
  shift
  local start end
  start="$(date +%s.%N)"
  if ! "$@" >"$work/step.log" 2>&1; then
    tail -n 40 "$work/step.log" >&2
    echo "fresh clone check: \"$name\" failed" >&2
    exit 1
  fi
  end="$(date +%s.%N)"
  printf '%-44s %8.1f s\n' "$name" "$(awk "BEGIN { print $end - $start }")"
}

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
step "installed window: scan, picker, UCS page" env QUILLMAR_JOURNEY_INSTALLED_PREFIX="$work/prefix" \
  "$journey" --gtest_filter=InstallJourney.TheInstalledWindowFindsItsHelperAndListsTheScannedPlugins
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
