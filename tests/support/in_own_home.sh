#!/bin/sh
# Usage: in_own_home.sh PROGRAM [ARGS...]
# Runs the program in a home of its own inside $HOME (the build tree's test home), removed
# afterwards, so that what it writes there (its logs, its crash record) goes with it. Its
# exit status is the script's.
home=$(mktemp -d "$HOME/quillmar-test-XXXXXX") || exit 125
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_STATE_HOME=$home/.local/state \
  XDG_CACHE_HOME=$home/.cache "$@"
status=$?
rm -rf "$home"
exit "$status"
