#!/usr/bin/env bash
# Runs a program on an Xvfb of its own whose display number the server picks (-displayfd).
# `xvfb-run -a` looks for a free number and then starts the server on it, so two tests
# started side by side can pick the same one; the server never hands out a number in use.
#
#   on_own_xvfb.sh WIDTHxHEIGHTxDEPTH program [args...]
set -euo pipefail
screen="$1"
shift
exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -terminate 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
if ! read -r -t 30 number <&"$numbers" || [ -z "$number" ]; then
  echo "on_own_xvfb: Xvfb did not tell its display number within 30 s (run \`Xvfb -displayfd 1\` to see why)" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
