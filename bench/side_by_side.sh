#!/usr/bin/env bash
# Where a user waits, side by side with the peers' commands: one table of every workload
# with today's figure, its goal and the peer's figure from the same run.
#
#   bench/side_by_side.sh [--load] [--rows LIST] [--data DIR] [--prepare] [--build-dir DIR]
#                         [--passes N] [--plays N] [--search-rows N] [--search-reps N]
#                         [--upgrade-assets N]
#
#   --load          four busy threads (shell loops) run beside every figure, ours and the
#                   peers' alike, on the cores this script may use (run it under
#                   `taskset -c 0,1` and they share those two cores)
#   --rows LIST     comma-separated, default all, in this order: first_sound, decode,
#                   stretch, resample, peaks, search, upgrade, effects, pitch_quality, start,
#                   reimport
#   --data DIR      keep the generated files and libraries in DIR and reuse them (default: a
#                   folder in $TMPDIR removed at the end)
#   --prepare       only generate what the rows need into --data DIR, time nothing (the
#                   1,000,000-asset library takes minutes and about 5 GB)
#   --passes N      warm passes per process figure after the first (default 2); the first
#                   pass is printed beside the median of the warm ones as "first / warm"
#   --plays N       plays per format for the first-sound rows (default 200)
#   --search-rows N assets of the search library (default 1000000)
#   --search-reps N timed runs per query (default 20)
#   --upgrade-assets N  assets of the oldest-shape library (default 100000)
#   --stretch-files LIST  which stretch rows: two,ten (the two- and ten-minute files, default both)
#   --starts N      timed starts per program for the start rows (default 20)
#   --import-files N  files of the re-import tree (default 20000)
#
# Every process figure is a whole process (start-up included) timed by /usr/bin/time:
# wall seconds, and CPU seconds (user + system) beside them, since on a shared machine the
# wall clock mostly measures the machine; the ratio ours/peer is of the wall medians.
# bench/README.md says what each row measures. It builds nothing; build first:
#   cmake --build build --target playback_bench audio_decode_bench render_command \
#     peaks_command query_engine_bench db_migration_bench native_fx_bench pitch_shift_quality_bench \
#     import_bench Quillmar quillmar-plugin-host quillmar-ai-voice-service
# Needs ffmpeg, sox and rubberband (rubberband-cli); the start rows' exec -> main figure
# needs perf with uprobes (root) and is left out without it.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
load=0
prepare=0
passes=2
plays=200
search_rows=1000000
search_reps=20
upgrade_assets=100000
stretch_files="two,ten"
starts=20
import_files=20000
all_rows="first_sound,decode,stretch,resample,peaks,search,upgrade,effects,pitch_quality,start,reimport"
rows=$all_rows

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
count() { case "$2" in ''|*[!0-9]*|0) echo "$1 needs a count, not '$2'" >&2; exit 2 ;; esac; }
while [ $# -gt 0 ]; do
  case "$1" in
    --load) load=1; shift ;;
    --prepare) prepare=1; shift ;;
    --rows) rows=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --passes) count "$1" "$2"; passes=$2; shift 2 ;;
    --plays) count "$1" "$2"; plays=$2; shift 2 ;;
    --search-rows) count "$1" "$2"; search_rows=$2; shift 2 ;;
    --search-reps) count "$1" "$2"; search_reps=$2; shift 2 ;;
    --upgrade-assets) count "$1" "$2"; upgrade_assets=$2; shift 2 ;;
    --stretch-files) stretch_files=$2; shift 2 ;;
    --starts) count "$1" "$2"; starts=$2; shift 2 ;;
    --import-files) count "$1" "$2"; import_files=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
for row in ${rows//,/ }; do
  case ",$all_rows," in *",$row,"*) ;; *) echo "unknown row: $row (rows: $all_rows)" >&2; exit 2 ;; esac
done
wants() { case ",$rows," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
bin="$build_dir/bench"

own_data=0
if [ -z "$data_dir" ]; then
  [ "$prepare" -eq 0 ] || { echo "--prepare needs --data DIR" >&2; exit 2; }
  data_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-side-by-side-XXXXXX")
  own_data=1
fi
mkdir -p "$data_dir"
scratch=$(mktemp -d "$data_dir/run-XXXXXX")
load_pids=()
stop_load() {
  [ ${#load_pids[@]} -eq 0 ] || kill "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
}
cleanup() {
  stop_load
  rm -rf "$scratch"
  [ "$own_data" -eq 0 ] || rm -rf "$data_dir"
}
trap cleanup EXIT

# ---- the data ---------------------------------------------------------------------------

gen() { ffmpeg -v error -nostdin -y "$@"; }
noise="anoisesrc=color=pink:amplitude=0.2:sample_rate=48000,aformat=channel_layouts=stereo"
need_audio() {
  # 3,728 s of 24-bit stereo at 48 kHz is 1 GiB of samples.
  [ -s "$data_dir/gib-24bit.wav" ] || gen -f lavfi -i "$noise" -t 3728 -c:a pcm_s24le "$data_dir/gib-24bit.wav"
  [ -s "$data_dir/ten-24bit.wav" ] || gen -f lavfi -i "$noise" -t 600 -c:a pcm_s24le "$data_dir/ten-24bit.wav"
  [ -s "$data_dir/two-24bit.wav" ] || gen -f lavfi -i "$noise" -t 120 -c:a pcm_s24le "$data_dir/two-24bit.wav"
  [ -s "$data_dir/ten.mp3" ] || gen -i "$data_dir/ten-24bit.wav" -c:a libmp3lame -b:a 192k "$data_dir/ten.mp3"
  [ -s "$data_dir/ten.flac" ] || gen -i "$data_dir/ten-24bit.wav" -c:a flac "$data_dir/ten.flac"
}
search_dir="$data_dir/search"
need_search_library() {
  # The bench builds the library once into $TMPDIR/quillmar-query-engine-bench/ and reuses it.
  [ -e "$search_dir/quillmar-query-engine-bench/library-$search_rows.db.complete" ] && return 0
  mkdir -p "$search_dir"
  TMPDIR="$search_dir" "$bin/query_engine_bench" --keep --build=rebuild --rows="$search_rows" --reps=1 \
    --index-only >/dev/null 2>&1
}
legacy_db="$data_dir/legacy-$upgrade_assets.db"
need_legacy_library() {
  [ -s "$legacy_db" ] || "$bin/db_migration_bench" --mode=build --db="$legacy_db" --assets="$upgrade_assets" \
    >/dev/null 2>&1
}

import_tree="$data_dir/import-$import_files"
need_import_tree() {
  [ -e "$import_tree/.complete" ] && return 0
  local each=$((import_files / 20))
  /usr/bin/python3 "$script_dir/make_audio_library.py" "$import_tree" --layout nested --wav $((each * 12)) \
    --mp3 $((each * 3)) --flac $((each * 3)) --aiff "$each" --m4a "$each" >/dev/null
  touch "$import_tree/.complete"
}

if [ "$prepare" -eq 1 ]; then
  { wants decode || wants stretch || wants resample || wants peaks; } && need_audio
  wants search && need_search_library
  wants upgrade && need_legacy_library
  wants reimport && need_import_tree
  echo "prepared: $data_dir"
  exit 0
fi

# ---- timing -----------------------------------------------------------------------------

# Runs a command as a process: "wall cpu peak_MiB" (seconds, seconds, MiB), or "fail".
timed() {
  local out="$scratch/time.txt"
  if /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null 2>"$scratch/stderr.txt"; then
    awk '{ printf "%.3f %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$out"
  else
    echo "fail"
    sed 's/^/    /' "$scratch/stderr.txt" | tail -5 >&2
  fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'; }
# "first warm_median cpu_median peak_max" of 1 + passes runs of a command; `before` (a
# function name, or "") runs untimed ahead of every run (a fresh copy of a file).
process_figures() {
  local before=$1; shift
  local runs=() i
  for i in $(seq 0 "$passes"); do
    [ -z "$before" ] || "$before"
    runs+=("$(timed "$@")")
  done
  if printf '%s\n' "${runs[@]}" | grep -q fail; then echo "fail"; return; fi
  local first warm cpu peak
  first=$(printf '%s\n' "${runs[0]}" | awk '{ print $1 }')
  warm=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $1 }' | median)
  cpu=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $2 }' | median)
  peak=$(printf '%s\n' "${runs[@]}" | awk '$3 > m { m = $3 } END { print m }')
  echo "$first $warm $cpu $peak"
}
# "first / warm s (cpu C s, peak P MiB)" from process_figures' line.
describe() {
  [ "$1" = fail ] && { echo "failed"; return; }
  echo "$1" | awk '{ printf "%.2f / %.2f s (cpu %.2f s, peak %.0f MiB)", $1, $2, $3, $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
warm_of() { echo "$1" | awk '{ print $2 }'; }

table=()
add_row() {  # workload, today, goal, peer
  table+=("$(printf '%s\t%s\t%s\t%s' "$1" "$2" "$3" "$4")")
  printf '%s\n  today: %s\n  goal:  %s\n  peer:  %s\n' "$1" "$2" "$3" "$4" >&2
}

# ---- the rows ---------------------------------------------------------------------------

# First audible frame after a click (the playback bench's own p50/p95, fake device).
row_first_sound() {
  # The bench's quiet pass only: with --load this script's own busy threads share the cores.
  local summary
  summary=$("$bin/playback_bench" --latency-only --quiet-only --output=disk --plays="$plays" 2>/dev/null | grep '^summary first_sound')
  local case
  for case in idle replacing; do
    local p95 p50 p99 format
    p95="" p50="" p99=""
    for format in wav mp3 flac; do
      p95+="${p95:+ / }$(echo "$summary" | tr ' ' '\n' | sed -n "s/^quiet\.$format\.$case\.p95=//p")"
      p50+="${p50:+ / }$(echo "$summary" | tr ' ' '\n' | sed -n "s/^quiet\.$format\.$case\.p50=//p")"
      p99+="${p99:+ / }$(echo "$summary" | tr ' ' '\n' | sed -n "s/^quiet\.$format\.$case\.p99=//p")"
    done
    if [ "$case" = idle ]; then
      add_row "first audible frame, nothing playing, p95 WAV / MP3 / FLAC ($plays plays)" \
        "$p95 ms (p50 $p50; p99 $p99)" "<= 15 / 30 / 30 ms" "none (in-process, fake device)"
    else
      add_row "first audible frame replacing a sound (10.7 ms fade-out first), p95 WAV / MP3 / FLAC" \
        "$p95 ms (p50 $p50; p99 $p99)" "<= 21 ms for all three" "none (in-process, fake device)"
    fi
  done
}

# Decoding to float, one decode per process, as the program decodes a file it plays.
ours_decode() { process_figures "" "$bin/audio_decode_bench" --once "$1"; }
row_decode() {
  local ours peer
  ours=$(ours_decode "$data_dir/gib-24bit.wav")
  peer=$(process_figures "" ffmpeg -v error -nostdin -i "$data_dir/gib-24bit.wav" -f f32le -y /dev/null)
  add_row "decode a 1 GiB 24-bit WAV to float, whole process" "$(describe "$ours")" \
    "<= 0.5x ffmpeg (now $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x)" \
    "ffmpeg -f f32le /dev/null: $(describe "$peer")"
  local name goal
  for name in ten-24bit.wav ten.mp3 ten.flac; do
    case "$name" in *.wav) goal="<= 0.5x" ;; *) goal="<= 1.0x" ;; esac
    ours=$(ours_decode "$data_dir/$name")
    peer=$(process_figures "" ffmpeg -v error -nostdin -i "$data_dir/$name" -f null -)
    add_row "decode 10 minutes ($name), whole process" "$(describe "$ours")" \
      "$goal ffmpeg (now $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x); peak <= output + 64 MiB" \
      "ffmpeg -f null: $(describe "$peer")"
  done
}

# x2 with the pitch kept: our render command against rubberband's R3 engine.
row_stretch() {
  local file name ours peer
  for file in ${stretch_files//,/ }; do
    name="$file-24bit.wav"
    ours=$(process_figures "" "$bin/render_command" stretch "$data_dir/$name" "$scratch/ours.wav" 2)
    peer=$(process_figures "" rubberband -3 -t 0.5 "$data_dir/$name" "$scratch/peer.wav")
    add_row "x2 pitch-preserving render of $name (ours syncs its file, rubberband does not)" \
      "$(describe "$ours")" "<= 1.0x rubberband -3 (now $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x)" \
      "rubberband -3: $(describe "$peer")"
  done
}

# 48 -> 44.1 kHz: ours at 28-bit precision beside sox's very high quality.
row_resample() {
  local ours peer ffm
  ours=$(process_figures "" "$bin/render_command" resample "$data_dir/ten-24bit.wav" "$scratch/ours.wav" 44100)
  peer=$(process_figures "" sox "$data_dir/ten-24bit.wav" -r 44100 "$scratch/peer.wav" rate -v)
  ffm=$(process_figures "" ffmpeg -v error -nostdin -y -i "$data_dir/ten-24bit.wav" \
    -af aresample=resampler=soxr:precision=28 -ar 44100 -c:a pcm_s24le "$scratch/peer.wav")
  add_row "resample 10 minutes 48 -> 44.1 kHz at 28 bits (ours syncs its file, the peers do not)" \
    "$(describe "$ours")" "none set (ratio to sox $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x)" \
    "sox rate -v: $(describe "$peer"); ffmpeg soxr precision=28: $(describe "$ffm")"
}

# Display peaks: every byte decoded (like ffmpeg -f null) and, as its own row, seek-sampled.
row_peaks() {
  local name ours sampled peer
  for name in ten.mp3 ten.flac; do
    ours=$(QUILLMAR_WAVEFORM_SEEK_MODE=sequential process_figures "" "$bin/peaks_command" "$data_dir/$name")
    sampled=$(process_figures "" "$bin/peaks_command" "$data_dir/$name")
    peer=$(process_figures "" ffmpeg -v error -nostdin -i "$data_dir/$name" -f null -)
    add_row "display peaks of $name, every packet decoded, whole process" "$(describe "$ours")" \
      "none set (ratio $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x)" "ffmpeg -f null: $(describe "$peer")"
    add_row "display peaks of $name, seek-sampled (its own row: not the same work)" "$(describe "$sampled")" \
      "none set" "no peer samples"
  done
}

# The 1,000,000-asset library on the memory route: every query's p95, the raw FTS5 floor beside.
row_search() {
  need_search_library
  local out
  out=$(TMPDIR="$search_dir" "$bin/query_engine_bench" --keep --memory-only --rows="$search_rows" \
    --reps="$search_reps" 2>/dev/null)
  local today floor worst
  today=$(echo "$out" | awk '/^\[memory\]/ { n = substr($0, 10, 19); sub(/ +$/, "", n); split(substr($0, 28), f, " ");
    printf "%s%s %s", s, n, f[3]; s = ", " }')
  floor=$(echo "$out" | awk '/^\[memory\] search/ { n = substr($0, 17, 12); sub(/ +$/, "", n); split(substr($0, 28), f, " ");
    printf "%s%s %s", s, n, f[7]; s = ", " }')
  worst=$(echo "$out" | awk '/^\[memory\]/ { split(substr($0, 28), f, " "); if (f[3] > m) m = f[3] } END { print m + 0 }')
  add_row "$search_rows-asset library, memory route, p95 ms of each query ($search_reps runs)" "$today" \
    "every query <= 50 ms (worst now $worst)" "raw FTS5 MATCH of the first 500 hits, p95 ms: $floor"
}

# The oldest library shape upgraded, each run on a fresh copy (the copy is not timed).
fresh_copy() { cp "$legacy_db" "$scratch/upgrade.db"; rm -f "$scratch/upgrade.db-journal" "$scratch/upgrade.db-wal"; }
row_upgrade() {
  need_legacy_library
  local runs=() i
  for i in $(seq 0 "$passes"); do
    fresh_copy
    local seconds
    seconds=$(/usr/bin/time -f '%U %S' -o "$scratch/time.txt" "$bin/db_migration_bench" --mode=migrate \
      --db="$scratch/upgrade.db" 2>/dev/null | awk -F= '/^migrate: seconds=/ { print $2 }')
    runs+=("$seconds $(awk '{ print $1 + $2 }' "$scratch/time.txt")")
  done
  local first warm cpu
  first=$(printf '%s\n' "${runs[0]}" | awk '{ print $1 }')
  warm=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $1 }' | median)
  cpu=$(printf '%s\n' "${runs[@]:1}" | awk '{ print $2 }' | median)
  add_row "upgrade of the $upgrade_assets-asset oldest-shape library (the migrate step, a fresh copy each)" \
    "$first / $warm s (first / warm; the process's cpu $cpu s)" "<= 10 s" "none"
}

# Built-in effects on one core: seconds of audio per second of the thread's CPU time.
row_effects() {
  local out figures
  out=$(taskset -c "$(first_core)" "$bin/native_fx_bench" --benchmark_filter='BM_NativeFx/(6|19|20|22)/' 2>/dev/null)
  figures=$(echo "$out" | awk '/realtime=/ { for (i = 1; i <= NF; ++i) if ($i ~ /^realtime=/) { r = $i; sub(/realtime=/, "", r);
    sub(/\/s$/, "", r) } v[$NF] = r } END { printf "%.0f / %.0f / %.0f / %.0fx", v["reverb"], v["saturator"],
    v["doppler"], v["pitch_shift"] }')
  add_row "built-in effects, realtime factor on one core: reverb / saturator / doppler / pitch shift" \
    "$figures" ">= 50 / 200 / 200 / 50x" "none"
}
first_core() { taskset -pc $$ | sed 's/.*: //; s/[,-].*//'; }

# The pitch shifter's settings side by side on one core: realtime factor and log-spectral
# distance from R3 at its best (offline, standard window, high-quality pitch), the mean of
# speech, noise and tones. The whole table goes to stderr.
row_pitch_quality() {
  local out pick
  out=$(taskset -c "$(first_core)" "$bin/pitch_shift_quality_bench" 2>/dev/null)
  echo "$out" >&2
  pick() { echo "$out" | awk -v name="$1" 'index($0, name) == 1 { printf "%s %s dB", $(NF - 4), $NF }'; }
  add_row "pitch shift +7 / -5 st on one core: realtime factor, dB from R3 at its best (speech, noise, tones)" \
    "R3 short window (the effect's) $(pick "R3 short window (the effect's)")" ">= 25x at <= the effect's dB" \
    "R3 standard $(pick "R3 standard window   ")"", R2 short $(pick "R2 crisp, short window   ")"
}

# Start-up of each program: exec -> main from the kernel's exec event and a probe on main,
# exec -> exit from the same run's exit event (perf); without perf, exec -> exit only, by
# the wall clock around the process; and the dynamic loader's own account (LD_DEBUG).
start_probe=""
add_main_probe() {  # binary; sets start_probe to the probe's event, or "" without perf
  start_probe=""
  command -v perf >/dev/null || return 0
  local binary
  binary=$(realpath "$1")
  # A probe a stopped run left behind is used as it is.
  perf probe -l 2>/dev/null | grep -q ":qmain .* in $binary)" ||
    perf probe -q -x "$binary" -a qmain=main >/dev/null 2>&1 || return 0
  start_probe=$(perf probe -l 2>/dev/null | awk -v b="$binary)" 'index($0, b) && /:qmain/ { print $1; exit }')
}
start_ms() {  # command...; "exec_to_main exec_to_exit" of one run, milliseconds ("nan" unmeasured)
  if ! command -v perf >/dev/null; then
    local begin end
    begin=$(date +%s%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s%N)
    awk -v n=$((end - begin)) 'BEGIN { printf "nan %.1f\n", n / 1e6 }'
    return
  fi
  local events=(-e sched:sched_process_exec -e sched:sched_process_exit)
  [ -z "$start_probe" ] || events+=(-e "$start_probe")
  # The program's own exit status (a usage text may exit 2) is not the measurement's.
  perf record -q "${events[@]}" -o "$scratch/start.data" -- "$@" >/dev/null 2>&1 || true
  perf script -i "$scratch/start.data" -F time,event 2>/dev/null | awk '
    /sched_process_exec/ && !e { e = $1 + 0 } /qmain/ && e && !m { m = $1 + 0 }
    /sched_process_exit/ && e { x = $1 + 0 }
    END { if (!e || !x) exit; if (m) printf "%.1f", (m - e) * 1000; else printf "nan"; printf " %.1f\n", (x - e) * 1000 }'
}
loader_figures() {  # command...; "L libraries, R relocations (S relative)"
  local stats
  stats=$(LD_DEBUG=statistics "$@" 2>&1 >/dev/null || true)
  printf '%s libraries, %s symbol relocations (%s relative)' "$(ldd "$1" | wc -l)" \
    "$(echo "$stats" | sed -n 's/.*[^l] number of relocations: *//p' | head -1)" \
    "$(echo "$stats" | sed -n 's/.*number of relative relocations: *//p' | head -1)"
}
start_row() {  # goal, command...
  local goal=$1; shift
  local runs i mains exits true_exit
  add_main_probe "$1"
  runs=$(for i in $(seq "$starts"); do start_ms "$@"; done)
  mains=$(echo "$runs" | awk '{ print $1 }' | median)
  exits=$(echo "$runs" | awk '{ print $2 }' | median)
  [ -z "$start_probe" ] || perf probe -q -d "$start_probe" >/dev/null 2>&1 || true
  [ -n "$start_probe" ] || mains="n/a (no perf probe)"
  start_probe=""
  true_exit=$(for i in $(seq "$starts"); do start_ms /bin/true; done | awk '{ print $2 }' | median)
  add_row "start of \`$(basename "$1") ${*:2}\`: exec -> main / exec -> exit, median of $starts" \
    "$mains / $exits ms; $(loader_figures "$@")" "<= $goal ms to main" "/bin/true exec -> exit: $true_exit ms"
}
row_start() {
  start_row 40 "$build_dir/gui/Quillmar" --version
  start_row 15 "$build_dir/gui/quillmar-plugin-host" --help
  start_row 15 "$build_dir/ai-voice-service/quillmar-ai-voice-service" --help
  # The re-import row's own program, up to its usage text.
  start_row 15 "$bin/import_bench" --help
}

# An unchanged re-import as a process against the plain walk that reads what it compares.
row_reimport() {
  need_import_tree
  local db="$scratch/reimport-db" home="$scratch/reimport-home"
  mkdir -p "$home"
  local env_home=(env "HOME=$home" "XDG_DATA_HOME=$home/data" "XDG_CONFIG_HOME=$home/config"
    "XDG_CACHE_HOME=$home/cache" "XDG_STATE_HOME=$home/state")
  "${env_home[@]}" "$bin/import_bench" "$import_tree" --db-dir="$db" --runs=1 >/dev/null 2>&1
  local ours peer
  ours=$(process_figures "" "${env_home[@]}" "$bin/import_bench" "$import_tree" --db-dir="$db" --existing --runs=1)
  peer=$(process_figures "" find "$import_tree" -type f -printf '%s %T@\n')
  add_row "unchanged re-import of $import_files files, one process" "$(describe "$ours")" \
    "<= 2x the walk (today $(ratio "$(warm_of "$ours")" "$(warm_of "$peer")")x)" \
    "find -type f -printf '%s %T@': $(describe "$peer")"
}

# ---- the run ----------------------------------------------------------------------------

# In a function, so that the whole file is read before anything runs (an edit of the script
# during a long run cannot shift what the running shell reads next).
main() {
  { wants decode || wants stretch || wants resample || wants peaks; } && need_audio
  wants reimport && need_import_tree
  if [ "$load" -eq 1 ]; then
    for _ in 1 2 3 4; do
      bash -c 'while :; do :; done' &
      load_pids+=($!)
    done
  fi
  for row in ${rows//,/ }; do "row_$row"; done
  stop_load

  echo
  echo "side by side, $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)," \
    "cores $(taskset -pc $$ | sed 's/.*: //'), $([ "$load" -eq 1 ] && echo "4 busy threads beside it" || echo "no load of its own")"
  printf '%s\n' "${table[@]}" | awk -F'\t' '{ printf "\n%s\n  today: %s\n  goal:  %s\n  peer:  %s\n", $1, $2, $3, $4 }'
}
main
