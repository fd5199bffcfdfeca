#!/usr/bin/env bash
# The model packs' heavy steps as whole processes beside the usual tools, on the same files
# in the same file system:
#   unpack   model_pack_command unpack   vs  bsdtar -xf  and  tar -xzf   (goal ≤ 1.1× bsdtar)
#   download model_pack_command download vs  curl -o, from one loopback HTTPS server (goal ≤ 1.1×)
#   sha256   model_pack_command sha256   vs  sha256sum                   (goal ≤ 1.05×)
#
#   bench/model_pack_vs_tools.sh [--data DIR] [--gib N] [--passes N] [--rows LIST] [--build-dir DIR]
#
#   --data DIR   keep the generated pack (N GiB, 20,000 small files and four large ones) in DIR
#                and reuse it (default: a folder in $TMPDIR removed at the end)
#   --gib N      the pack's size (default 2)
#   --passes N   warm passes after the first (default 2); printed as "first / median of warm"
#   --rows LIST  unpack,download,sha256 (default all)
#   --load       four busy threads (shell loops) beside every figure, ours and the tools' alike,
#                on the cores this script may use (run it under `taskset -c 0,1`)
#
# Times are wall seconds from /usr/bin/time with CPU seconds (user + system) beside them;
# the ratio is of the warm wall medians. Our extractor tests every entry (paths, links,
# kinds, entry and byte caps) and sets the entries' times and modes as bsdtar does; our
# download writes through a partial file and renames it, as curl does not. Builds nothing:
#   cmake --build build --target model_pack_command
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
gib=2
passes=2
rows="unpack,download,sha256"
load=0
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data_dir="$2"; shift 2 ;;
    --gib) gib="$2"; shift 2 ;;
    --passes) passes="$2"; shift 2 ;;
    --rows) rows="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --load) load=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
cmd="$build_dir/bench/model_pack_command"
[ -x "$cmd" ] || { echo "build model_pack_command first" >&2; exit 2; }

keep=1
if [ -z "$data_dir" ]; then
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/model-pack-bench.XXXXXX")
  keep=0
fi
mkdir -p "$data_dir"
work=$(mktemp -d "$data_dir/run.XXXXXX")
server_pid=""
busy_pids=()
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  [ "$keep" = 1 ] || rm -rf "$data_dir"
}
trap cleanup EXIT

pack="$data_dir/pack-${gib}g.tar.gz"
if [ ! -f "$pack" ]; then
  echo "making $pack ..." >&2
  "$cmd" make-pack "$pack" "$gib"
fi

# One timed run: "wall cpu".
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/time"
}

# Runs `prepare` then the command passes+1 times; prints "first_wall first_cpu warm_wall warm_cpu".
measure() {
  local prepare="$1"; shift
  local first="" warm=()
  for ((i = 0; i <= passes; i++)); do
    $prepare
    local t; t=$(timed "$@")
    if [ -z "$first" ]; then first="$t"; else warm+=("$t"); fi
  done
  local median; median=$(printf '%s\n' "${warm[@]}" | sort -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}')
  echo "$first $median"
}

row() {  # name ours_figures peer_name peer_figures
  local name="$1" ours="$2" peer="$3" theirs="$4"
  read -r of oc ow owc <<<"$ours"
  read -r pf pc pw pwc <<<"$theirs"
  local ratio; ratio=$(awk -v a="$ow" -v b="$pw" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  printf "%-10s ours %6.2f / %6.2f s (cpu %6.2f)   %-9s %6.2f / %6.2f s (cpu %6.2f)   ratio %s\n" \
    "$name" "$of" "$ow" "$owc" "$peer" "$pf" "$pw" "$pwc" "$ratio"
}

fresh_out() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
fresh_download() { rm -f "$work/file" "$work/file.part"; sync; }

if [ "$load" = 1 ]; then
  for _ in 1 2 3 4; do (while :; do :; done) & busy_pids+=($!); done
fi
echo "load: $load; pack: $pack ($(du -h "$pack" | cut -f1)), passes: first / median of $passes warm"
if [[ ",$rows," == *",unpack,"* ]]; then
  ours=$(measure fresh_out "$cmd" unpack "$pack" "$work/out")
  bsd=$(measure fresh_out bsdtar -xf "$pack" -C "$work/out")
  gnu=$(measure fresh_out tar -xzf "$pack" -C "$work/out")
  row unpack "$ours" bsdtar "$bsd"
  row unpack "$ours" tar "$gnu"
  rm -rf "$work/out"
fi
if [[ ",$rows," == *",download,"* ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  "$cmd" serve "$pack" "$work/cert.pem" "$work/key.pem" "$work/port" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  url="https://localhost:$(cat "$work/port")/file"
  ours=$(measure fresh_download "$cmd" download "$url" "$work/cert.pem" "$work/file")
  peer=$(measure fresh_download curl -s --fail --cacert "$work/cert.pem" -o "$work/file" "$url")
  row download "$ours" "curl -o" "$peer"
  cmp -s "$pack" "$work/file" || echo "download: the copy differs from the pack" >&2
  rm -f "$work/file"
fi
if [[ ",$rows," == *",sha256,"* ]]; then
  ours=$(measure true "$cmd" sha256 "$pack")
  peer=$(measure true sha256sum "$pack")
  row sha256 "$ours" sha256sum "$peer"
fi
