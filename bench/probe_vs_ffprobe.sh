#!/usr/bin/env bash
# Metadata reading: our probe against ffprobe (and mediainfo when installed), on the same
# generated files in one run.
#
# Makes a temporary folder of tagged files (BWF WAV with bext + iXML, MP3 with ID3v2,
# FLAC with Vorbis comments and some front covers), or reuses --data DIR, then times
#   - metadata_probe_bench (our compact-text read, 1 thread and N threads),
#   - `ffprobe -v error -show_format FILE`, one process per file, in a row and with
#     `xargs -P N`,
#   - `mediainfo FILE...` in batches (it takes many files per process), in a row and with
#     `xargs -P N`, when mediainfo is installed,
# and prints files/s per format and overall, and the ratios ours/peer.
#
# It builds nothing. Build the program first:
#   cmake -S . -B build && cmake --build build --target metadata_probe_bench
#
# Usage: bench/probe_vs_ffprobe.sh [--build-dir DIR] [--data DIR] [--keep]
#          [--threads N] [--wav N] [--mp3 N] [--flac N] [--passes N]
#   --data DIR   read the files in DIR (generated there first when DIR is missing or empty)
#   --keep       keep the generated temporary folder (its path is printed)
# Needs ffmpeg, ffprobe and Debian's /usr/bin/python3 (standard library only).
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$script_dir/../build"
data_dir=""
keep=0
threads=$(nproc)
n_wav=2000
n_mp3=500
n_flac=500
passes=5

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --threads) threads=$2; shift 2 ;;
    --wav) n_wav=$2; shift 2 ;;
    --mp3) n_mp3=$2; shift 2 ;;
    --flac) n_flac=$2; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

for n in "$threads" "$n_wav" "$n_mp3" "$n_flac" "$passes"; do
  case "$n" in ''|*[!0-9]*) echo "not a count: $n" >&2; exit 2 ;; esac
done
[ "$threads" -ge 1 ] || { echo "--threads must be at least 1" >&2; exit 2; }

bench_bin="$build_dir/bench/metadata_probe_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin; build it first:" >&2
  echo "  cmake -S . -B build && cmake --build build --target metadata_probe_bench" >&2
  exit 1
fi
for tool in ffmpeg ffprobe /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install ffmpeg python3)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-probe-bench-XXXXXX")
cleanup() {
  if [ "$keep" -eq 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -z "$data_dir" ]; then data_dir="$work/data"; fi
mkdir -p "$data_dir"

# ---------------------------------------------------------------------------------------
# Generation: ffmpeg makes a few base streams; Python writes every file around them with
# its own tags, so the cost is one ffmpeg call per base, not per file.
generate() {
  local src="$work/src"
  mkdir -p "$src"
  echo "generating $n_wav WAV, $n_mp3 MP3, $n_flac FLAC files in $data_dir ..."
  local start=$SECONDS
  # 24-bit stereo PCM the WAV files slice their audio from.
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "sine=frequency=440:duration=1:sample_rate=48000" \
    -f lavfi -i "anoisesrc=duration=1:sample_rate=48000:amplitude=0.05:seed=7" \
    -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" \
    -f s24le -c:a pcm_s24le "$src/pcm.raw"
  local d
  for d in 0.5 0.75 1.0 1.5 2.0; do
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=660:duration=$d:sample_rate=48000" \
      -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 0 "$src/base_$d.mp3"
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=330:duration=$d:sample_rate=48000" \
      -ac 2 -c:a flac -sample_fmt s16 "$src/base_$d.flac"
  done
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=96x96:rate=1" -frames:v 1 -q:v 5 \
    "$src/cover.jpg"

  /usr/bin/python3 - "$src" "$data_dir" "$n_wav" "$n_mp3" "$n_flac" <<'PY'
import os
import random
import struct
import sys
from xml.sax.saxutils import escape

src, out, n_wav, n_mp3, n_flac = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
rng = random.Random(20240611)

WORDS = ("door slam metal heavy wood creak footsteps gravel rain roof thunder distant "
         "crowd murmur engine idle car pass whoosh impact glass break wind howl bird "
         "chirp forest ambience water stream splash fire crackle servo motor click "
         "button switch paper rustle cloth movement drone low rumble").split()
CJK = ["关门声", "金属撞击", "脚步声", "雨声", "雷声", "人群", "风声", "鸟鸣", "水流", "火焰"]
PEOPLE = ["A. Rivera", "K. Tanaka", "M. Okafor", "L. Dubois", "S. Novak", "陈静"]


def phrase(lo, hi):
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    if rng.random() < 0.2:
        words.append(rng.choice(CJK))
    return " ".join(words)


def fixed(text, size):
    data = text.encode("utf-8")[:size]
    return data + b"\0" * (size - len(data))


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


# --- WAV / BWF -----------------------------------------------------------------------
pcm = open(os.path.join(src, "pcm.raw"), "rb").read()
FRAME = 6  # 24-bit stereo
fmt_chunk = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 48000, 48000 * FRAME, FRAME, 24))


def bext_chunk(i, desc):
    history = ("A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n"
               "A=PCM,F=48000,W=24,M=stereo,T=edit %d\r\n" % i)
    body = (fixed(desc, 256) + fixed(rng.choice(PEOPLE), 32) + fixed("QB%08d" % i, 32)
            + fixed("2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28)), 10)
            + fixed("%02d:%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59),
                                        rng.randint(0, 59)), 8)
            + struct.pack("<QH", rng.randint(0, 48000 * 3600 * 10), 2)
            + b"\0" * 64 + struct.pack("<hhhhh", -2300, 500, -100, -1800, -2000)
            + b"\0" * 180 + history.encode("ascii"))
    return chunk(b"bext", body)


def ixml_chunk(i, desc):
    names = ["MixL", "MixR"]
    tracks = "".join(
        "<TRACK><CHANNEL_INDEX>%d</CHANNEL_INDEX><INTERLEAVE_INDEX>%d</INTERLEAVE_INDEX>"
        "<NAME>%s</NAME></TRACK>" % (n + 1, n + 1, name) for n, name in enumerate(names))
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>'
           "<IXML_VERSION>2.10</IXML_VERSION>"
           "<PROJECT>%s</PROJECT><SCENE>%d</SCENE><TAKE>%d</TAKE><TAPE>T%03d</TAPE>"
           "<NOTE>%s</NOTE>"
           "<USER>Category=%s&#10;Library=Bench Library&#10;Keywords=%s</USER>"
           "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE>"
           "<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED>"
           "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>%s</TRACK_LIST>"
           "</BWFXML>") % (escape(phrase(1, 3)), i % 97, i % 13, i % 500,
                           escape(desc), escape(rng.choice(WORDS).upper()),
                           escape(phrase(3, 8)), tracks)
    return chunk(b"iXML", xml.encode("utf-8"))


def write_wav(path, i):
    seconds = rng.uniform(0.2, 0.5)
    frames = int(48000 * seconds)
    need = frames * FRAME
    start = rng.randrange(0, len(pcm) - need + 1, FRAME)
    audio = pcm[start:start + need]
    desc = phrase(4, 12)
    data = chunk(b"data", audio)
    ixml = ixml_chunk(i, desc)
    # A quarter keep iXML behind the audio, as some recorders write it.
    if i % 4 == 3:
        body = b"WAVE" + bext_chunk(i, desc) + fmt_chunk + data + ixml
    else:
        body = b"WAVE" + bext_chunk(i, desc) + fmt_chunk + ixml + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


# --- MP3 / ID3v2.4 ---------------------------------------------------------------------
def synchsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))


def id3_frame(fid, body):
    return fid + synchsafe(len(body)) + b"\0\0" + body


def id3_text(fid, text):
    return id3_frame(fid, b"\x03" + text.encode("utf-8"))


def id3_tag(i):
    frames = (id3_text(b"TIT2", phrase(2, 6)) + id3_text(b"TPE1", rng.choice(PEOPLE))
              + id3_text(b"TALB", "Bench Album %d" % (i % 25))
              + id3_text(b"TCON", "Sound Effects")
              + id3_frame(b"COMM", b"\x03eng\0" + phrase(5, 15).encode("utf-8"))
              + id3_frame(b"TXXX", b"\x03CATEGORY\0" + rng.choice(WORDS).upper().encode())
              + id3_frame(b"TXXX", b"\x03KEYWORDS\0" + phrase(3, 8).encode("utf-8")))
    frames += b"\0" * rng.choice((0, 256, 1024))  # padding, as taggers leave it
    return b"ID3\x04\x00\x00" + synchsafe(len(frames)) + frames


DURATIONS = ("0.5", "0.75", "1.0", "1.5", "2.0")
mp3_bases = [open(os.path.join(src, "base_%s.mp3" % d), "rb").read() for d in DURATIONS]

# --- FLAC ------------------------------------------------------------------------------
cover = open(os.path.join(src, "cover.jpg"), "rb").read()


def flac_parts(data):
    assert data[:4] == b"fLaC"
    pos, kept = 4, []
    while True:
        header = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        kind = header & 0x7F
        if kind in (0, 3):  # STREAMINFO, SEEKTABLE
            kept.append((kind, data[pos + 4:pos + 4 + size]))
        pos += 4 + size
        if header & 0x80:
            return kept, data[pos:]


def flac_block(kind, body, last):
    return bytes(((0x80 if last else 0) | kind,)) + len(body).to_bytes(3, "big") + body


def vorbis_comment(i):
    vendor = b"reference libFLAC 1.4.2 20221022"
    items = ["TITLE=" + phrase(2, 6), "ARTIST=" + rng.choice(PEOPLE),
             "ALBUM=Bench Album %d" % (i % 25), "GENRE=Sound Effects",
             "COMMENT=" + phrase(5, 15), "DESCRIPTION=" + phrase(4, 12),
             "CATEGORY=" + rng.choice(WORDS).upper(), "TRACKNUMBER=%d" % (i % 99 + 1)]
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(items))
    for item in items:
        raw = item.encode("utf-8")
        body += struct.pack("<I", len(raw)) + raw
    return body


def picture():
    mime, desc = b"image/jpeg", b"cover"
    return (struct.pack(">I", 3) + struct.pack(">I", len(mime)) + mime
            + struct.pack(">I", len(desc)) + desc + struct.pack(">IIIII", 96, 96, 24, 0,
                                                                len(cover)) + cover)


flac_bases = [flac_parts(open(os.path.join(src, "base_%s.flac" % d), "rb").read())
              for d in DURATIONS]


def write_flac(path, i):
    kept, frames = rng.choice(flac_bases)
    blocks = [(kind, body) for kind, body in kept] + [(4, vorbis_comment(i))]
    if i % 4 == 0:  # a front cover on every fourth file
        blocks.append((6, picture()))
    blocks.append((1, b"\0" * 1024))
    out_bytes = b"fLaC" + b"".join(
        flac_block(kind, body, n == len(blocks) - 1) for n, (kind, body) in enumerate(blocks))
    with open(path, "wb") as f:
        f.write(out_bytes + frames)


def name(i, ext):
    return "%05d %s.%s" % (i, "_".join(rng.choice(WORDS) for _ in range(3)), ext)


for sub in ("wav", "mp3", "flac"):
    os.makedirs(os.path.join(out, sub), exist_ok=True)
for i in range(n_wav):
    write_wav(os.path.join(out, "wav", name(i, "wav")), i)
for i in range(n_mp3):
    with open(os.path.join(out, "mp3", name(i, "mp3")), "wb") as f:
        f.write(id3_tag(i) + rng.choice(mp3_bases))
for i in range(n_flac):
    write_flac(os.path.join(out, "flac", name(i, "flac")), i)
PY
  echo "generated in $((SECONDS - start)) s, $(du -sh "$data_dir" | cut -f1) on disk"
}

if [ -z "$(find "$data_dir" -type f -print -quit)" ]; then generate; fi

# ---------------------------------------------------------------------------------------
# Lists of the files per format, NUL-separated for xargs.
formats=(wav mp3 flac)
declare -A count
total=0
for f in "${formats[@]}"; do
  find "$data_dir" -type f -iname "*.$f" -print0 | sort -z >"$work/list_$f"
  count[$f]=$(tr -cd '\0' <"$work/list_$f" | wc -c)
  total=$((total + count[$f]))
done
[ "$total" -gt 0 ] || { echo "no wav/mp3/flac files in $data_dir" >&2; exit 1; }

now() { date +%s.%N; }
# rate FILES START END -> files per second
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; printf "%.0f", (d > 0 ? n / d : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "n/a" }'; }

declare -A result  # result[tool,format] = files/s; result[tool,all] too
declare -A errors

# run_peer TOOL-KEY BATCH PARALLEL MARKER -- COMMAND...: times COMMAND over each format's
# list through xargs and counts the files whose report carries MARKER (one per file).
run_peer() {
  local key=$1 batch=$2 parallel=$3 marker=$4
  shift 5
  local f start end ok seconds_all=0 errs_all=0
  for f in "${formats[@]}"; do
    [ "${count[$f]}" -gt 0 ] || continue
    local n=$batch
    if [ "$n" = auto ]; then  # enough batches to keep every process busy
      n=$(((count[$f] + parallel * 4 - 1) / (parallel * 4)))
    fi
    start=$(now)
    # A failed file makes xargs end with 123; the marker count tells which succeeded. Not
    # anchored to line starts: parallel outputs share one pipe and may interleave mid-line.
    ok=$({ xargs -0 -n "$n" -P "$parallel" -a "$work/list_$f" "$@" 2>/dev/null || true; } \
      | { grep -o -F -- "$marker" || true; } | wc -l)
    end=$(now)
    result[$key,$f]=$(rate "${count[$f]}" "$start" "$end")
    errors[$key,$f]=$((count[$f] - ok))
    seconds_all=$(awk -v s="$seconds_all" -v a="$start" -v b="$end" 'BEGIN { print s + b - a }')
    errs_all=$((errs_all + count[$f] - ok))
  done
  result[$key,all]=$(awk -v n="$total" -v s="$seconds_all" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
  errors[$key,all]=$errs_all
}

echo "files: $total (wav ${count[wav]}, mp3 ${count[mp3]}, flac ${count[flac]}) in $data_dir; threads: $threads"

# Ours: the program prints one row per thread count and format.
echo "running metadata_probe_bench ..."
"$bench_bin" "$data_dir" --threads="$threads" --passes="$passes" | tee "$work/ours.txt"
while read -r tag th fmt files errs _seconds fps; do
  [ "$tag" = row ] || continue
  if [ "$th" = 1 ]; then key=ours1; else key=oursN; fi
  result[$key,$fmt]=$fps
  errors[$key,$fmt]=$errs
  : "$files"
done < <(awk '$1 == "threads" { next } NF == 6 && $1 ~ /^[0-9]+$/ && $2 ~ /^(wav|mp3|flac|other|all)$/ { print "row", $0 }' "$work/ours.txt")
if [ "$threads" -eq 1 ]; then
  for f in "${formats[@]}" all; do result[oursN,$f]=${result[ours1,$f]:-0}; errors[oursN,$f]=${errors[ours1,$f]:-0}; done
fi

echo "running ffprobe, one process per file, in a row ..."
run_peer ffprobe1 1 1 '[/FORMAT]' -- ffprobe -v error -show_format
echo "running ffprobe, one process per file, $threads at a time ..."
run_peer ffprobeN 1 "$threads" '[/FORMAT]' -- ffprobe -v error -show_format

tools=(ours1 oursN ffprobe1 ffprobeN)
declare -A label=(
  [ours1]="probe, 1 thread" [oursN]="probe, $threads threads"
  [ffprobe1]="ffprobe, in a row" [ffprobeN]="ffprobe, $threads processes"
  [mediainfo1]="mediainfo, in a row" [mediainfoN]="mediainfo, $threads processes"
)
if command -v mediainfo >/dev/null; then
  # mediainfo reads many files per process: batches of 100, or smaller to fill N processes.
  echo "running mediainfo, batches in a row ..."
  run_peer mediainfo1 100 1 'Complete name' -- mediainfo
  echo "running mediainfo, batches $threads at a time ..."
  run_peer mediainfoN auto "$threads" 'Complete name' -- mediainfo
  tools+=(mediainfo1 mediainfoN)
else
  echo "mediainfo not installed: skipped"
fi

echo
echo "files/s (errors)"
printf '%-24s' ""
for f in "${formats[@]}" all; do printf '%18s' "$f"; done
echo
for t in "${tools[@]}"; do
  printf '%-24s' "${label[$t]}"
  for f in "${formats[@]}" all; do
    printf '%18s' "${result[$t,$f]:-0} (${errors[$t,$f]:-0})"
  done
  echo
done

echo
echo "ratio ours/peer (files/s)"
printf '%-40s' ""
for f in "${formats[@]}" all; do printf '%10s' "$f"; done
echo
compare() {
  local ours=$1 peer=$2
  printf '%-40s' "${label[$ours]} / ${label[$peer]}"
  for f in "${formats[@]}" all; do printf '%10s' "$(ratio "${result[$ours,$f]:-0}" "${result[$peer,$f]:-0}")"; done
  echo
}
compare ours1 ffprobe1
compare oursN ffprobeN
if [ -n "${result[mediainfo1,all]:-}" ]; then
  compare ours1 mediainfo1
  compare oursN mediainfoN
fi
