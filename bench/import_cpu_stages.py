#!/usr/bin/python3
"""The import's CPU time by stage, from a `perf record --call-graph dwarf` of import_bench.

Reads `perf script` text on stdin. Every sample goes to the first stage below one of
whose frames its call chain holds (so a stage's own callees count with it), the rest to
"other"; a sample whose innermost frame is the kernel's also counts as kernel time of its
stage. Prints, per stage, its share of the samples and, given the run's CPU seconds and
file count, CPU seconds per 1,000 files.

  perf script -i perf.data | bench/import_cpu_stages.py --cpu-seconds S --files N
"""
import argparse
import re
import sys

# (stage, frame-name fragments), in the order they are tried.
STAGES = [
    ("dynamic loading and relocation", ["_dl_start", "_dl_relocate_object", "_dl_map_object", "dl_open_worker"]),
    ("library open and schema", ["open_import_library", "AppDb::open_at"]),
    ("walk of the folders", ["scan_requested_import_paths"]),
    ("metadata: FFmpeg container probe", ["probe_with_ffmpeg", "append_probe_audio_fields"]),
    ("metadata: our readers", ["read_audio_metadata_for_import_with_reader"]),
    ("batch writes (SQLite)", ["write_import_batch"]),
    ("deferred index rebuild", ["DeferredImportIndexes::restore"]),
    ("after the run (maintenance, summary)", ["finish_completed", "run_post_import_maintenance", "checkpoint_wal"]),
]
OTHER = "other (pipeline, threads, start-up, exit)"

FRAME = re.compile(r"^\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")


def samples(lines):
    """Each sample's frames, innermost first, as (symbol, object) pairs."""
    frames = []
    for line in lines:
        if not line.strip():
            if frames:
                yield frames
            frames = []
            continue
        if not line[0].isspace():
            frames = []
            continue
        match = FRAME.match(line)
        if match:
            frames.append((match.group(1), match.group(2)))
    if frames:
        yield frames


def stage_of(frames):
    for name, fragments in STAGES:
        if any(fragment in symbol for symbol, _ in frames for fragment in fragments):
            return name
    return OTHER


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpu-seconds", type=float, default=0.0, help="the run's CPU seconds (perf stat task-clock)")
    parser.add_argument("--files", type=int, default=0, help="files the run imported")
    args = parser.parse_args()

    counts = {name: [0, 0] for name, _ in STAGES}
    counts[OTHER] = [0, 0]
    total = 0
    for frames in samples(sys.stdin):
        total += 1
        entry = counts[stage_of(frames)]
        entry[0] += 1
        if "kernel" in frames[0][1]:
            entry[1] += 1
    if total == 0:
        print("no samples", file=sys.stderr)
        return 1

    per_thousand = args.cpu_seconds / args.files * 1000 if args.files > 0 and args.cpu_seconds > 0 else None
    header = f"{'stage':<40} {'share':>7} {'kernel':>7}"
    if per_thousand is not None:
        header += f" {'CPU-s/1000 files':>17}"
    print(header)
    for name, (count, kernel) in counts.items():
        share = count / total
        row = f"{name:<40} {100 * share:6.1f}% {100 * kernel / total:6.1f}%"
        if per_thousand is not None:
            row += f" {share * per_thousand:17.3f}"
        print(row)
    footer = f"{'all':<40} {100.0:6.1f}% {100 * sum(k for _, k in counts.values()) / total:6.1f}%"
    if per_thousand is not None:
        footer += f" {per_thousand:17.3f}"
    print(footer)
    print(f"samples: {total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
