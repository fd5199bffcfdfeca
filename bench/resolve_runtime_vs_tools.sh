#!/usr/bin/env bash
# The Resolve runtime's install as a whole process beside the usual tools, on the same
# archive from the same loopback HTTPS server, in the same file system:
#   install   resolve_runtime_command install (signed manifest, download, SHA-256, two-pass
#             check, unpack, move into the version folder)
#        vs   curl -o, then sha256sum, then tar -xzf (one shell chain)
#   validate  resolve_runtime_command validate (the first pass alone, every entry checked)
#        vs   tar -tzf (reading every entry's header)
#
#   bench/resolve_runtime_vs_tools.sh [--mb N] [--entries N] [--passes N] [--build-dir DIR] [--load]
#
#   --mb N       the runtime archive's size in megabytes (default 60)
#   --entries N  the entries of the validation archive (default 200000)
#   --passes N   warm passes after the first (default 4); printed as "first / median of warm"
#   --load       four busy threads (shell loops) beside every figure, ours and the tools' alike
#
# Times are wall seconds from /usr/bin/time with CPU seconds (user + system) beside them;
# the ratio is of the warm wall medians. Ours does more work than the chain: the manifest
# and its signature (two more requests), a second read of the archive for the check, and
# the move into place; neither side fsyncs. Builds nothing:
#   cmake --build build --target resolve_runtime_command
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
mb=60
entries=200000
passes=4
load=0
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    --entries) entries="$2"; shift 2 ;;
    --passes) passes="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --load) load=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
cmd="$build_dir/bench/resolve_runtime_command"
[ -x "$cmd" ] || { echo "build resolve_runtime_command first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/resolve-runtime-bench.XXXXXX")
server_pid=""
busy_pids=()
cleanup() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Closing fd 3 ends the server's standard input, and so the server.
  exec 3>&- 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$cmd" make-runtime "$work/runtime.tar.gz" "$mb"
"$cmd" make-entries "$work/entries.tar.gz" "$entries"
mkdir "$work/server"
# The server stops when its standard input (fd 3 here) closes.
exec 3> >("$cmd" serve "$work/runtime.tar.gz" "$work/server")
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server/port" ] && break; sleep 0.1; done
port=$(cat "$work/server/port")
url="https://localhost:$port/runtime.tar.gz"

if [ "$load" = 1 ]; then
  # Without fd 3, so they never keep the server's input open.
  for _ in 1 2 3 4; do (while :; do :; done) 3>&- & busy_pids+=($!); done
fi

timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$work/time"
}

# Runs `prepare` then the command passes+1 times; prints "first_wall first_cpu median_wall median_cpu".
measure() {
  local prepare="$1"; shift
  local first="" warm=()
  for ((i = 0; i <= passes; i++)); do
    $prepare
    local t
    t=$(timed "$@")
    if [ -z "$first" ]; then first="$t"; else warm+=("$t"); fi
  done
  local median
  median=$(printf '%s\n' "${warm[@]}" | sort -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}')
  echo "$first $median"
}

fresh_home() { rm -rf "$work/home" "$work/peer"; mkdir -p "$work/home" "$work/peer/d"; }
peer_chain() {
  curl -sS --cacert "$work/server/cert.pem" -o "$work/peer/runtime.tar.gz" "$url" &&
    sha256sum "$work/peer/runtime.tar.gz" && tar -xzf "$work/peer/runtime.tar.gz" -C "$work/peer/d"
}
export -f peer_chain
export work url

row() {
  local name="$1" ours="$2" peer="$3"
  read -r of oc ow owc <<<"$ours"
  read -r pf pc pw pwc <<<"$peer"
  printf '%-9s ours %s / %s s (cpu %s)   peer %s / %s s (cpu %s)   ratio %.2f\n' \
    "$name" "$of" "$ow" "$owc" "$pf" "$pw" "$pwc" "$(awk -v a="$ow" -v b="$pw" 'BEGIN {print (b > 0 ? a / b : 0)}')"
}

echo "archive: $(stat -c %s "$work/runtime.tar.gz") bytes; validation archive: $entries entries, $(stat -c %s "$work/entries.tar.gz") bytes; load=$load"
ours=$(measure fresh_home "$cmd" install "$port" "$work/server" "$work/home")
peer=$(measure fresh_home bash -c peer_chain)
row install "$ours" "$peer"
ours=$(measure true "$cmd" validate "$work/entries.tar.gz")
peer=$(measure true tar -tzf "$work/entries.tar.gz")
row validate "$ours" "$peer"
