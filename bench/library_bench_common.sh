# Shared by the bench scripts that time whole operations on one large library file.
# Source it after setting `rows` and `runs` defaults; it reads the options, finds or
# generates the library and gives the timing helpers.
#
#   options: [--build-dir DIR] [--rows N] [--runs N] [--lib FILE]
#
# Without --lib the library is generated once by query_engine_bench (--rows) under
# $TMPDIR/quillmar-query-engine-bench/ and reused by later runs.

build_dir=build
lib=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --rows) rows="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --lib) lib="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# Fails unless the bench program `$1` is built.
require_bench_program() {
  local program="$build_dir/bench/$1"
  [[ -x "$program" ]] || { echo "build $program first (cmake --build $build_dir --target $1)" >&2; exit 1; }
}

# Sets `lib` to the given library or the generated one of `rows` assets.
ensure_bench_library() {
  if [[ -z "$lib" ]]; then
    lib="${TMPDIR:-/tmp}/quillmar-query-engine-bench/library-$rows.db"
    if [[ ! -f "$lib.complete" ]]; then
      "$build_dir/bench/query_engine_bench" --rows="$rows" --reps=1 --keep >/dev/null 2>&1
    fi
  fi
  [[ -f "$lib" ]] || { echo "no library at $lib" >&2; exit 1; }
}

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
