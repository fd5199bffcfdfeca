#!/usr/bin/env bash
# A newcomer's road, each step timed: a fresh clone of this checkout's HEAD with nothing
# beside it, the run command's build, its install into a prefix of its own, and the
# installed window (on an Xvfb of its own) scanning the test plug-ins, listing them in its
# picker and listing the UCS categories.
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
step "scripts/run.sh (build only)" env QUILLMAR_RUN_BUILD_ONLY=1 bash "$clone/scripts/run.sh"
size=$(stat -c %s "$clone/build-run/gui/Quillmar")
printf '%-44s %8.1f MB\n' "size of build-run/gui/Quillmar" "$(awk "BEGIN { print $size / 1048576 }")"
if [ "$size" -ge $((60 * 1024 * 1024)) ]; then
  echo "fresh clone check: the program is 60 MB or more" >&2
  exit 1
fi
step "cmake --install build-run --prefix …" cmake --install "$clone/build-run" --prefix "$work/prefix"
step "installed window: scan, picker, UCS page" env QUILLMAR_JOURNEY_INSTALLED_PREFIX="$work/prefix" \
  "$journey" --gtest_filter=InstallJourney.TheInstalledWindowFindsItsHelperAndListsTheScannedPlugins
echo "fresh clone check: passed"
