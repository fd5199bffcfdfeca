#!/usr/bin/python3
"""Damaged audio files through the decoder and the peak routes, one child process each.

Makes small WAV, FLAC, MP3 and AIFF seed files with ffmpeg, derives mutated copies from
them (bit flips and truncations, in the header and in the payload, and a few hand-made
hostile headers), and runs the driver program on every copy under a time limit. A run
passes when the driver answers every step (a result or an error text) and exits 0; a
sanitizer report, a signal, a non-zero exit or the time limit is a finding. In the
sanitizer build every single allocation above --max-alloc-mb aborts the run, so an
allocation sized by a header's claim rather than by the file shows up as a finding too.

    tests/fuzz/mutated_audio_check.py --driver build-asan/tests/quillmar_mutated_audio_driver
        [--files 300] [--seed 47] [--jobs 3] [--timeout 60] [--max-alloc-mb 64] [--work DIR]

Run by scripts/mutated_audio_check.sh, which builds the driver first.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FORMATS = ("wav", "flac", "mp3", "aiff")
HEADER_BYTES = 256

# Seeds per format: (file name, ffmpeg output options). 1.5 s of a tone over noise.
SEEDS = {
    "wav": [
        ("s16.wav", ["-c:a", "pcm_s16le"]),
        ("s24-extensible.wav", ["-c:a", "pcm_s24le", "-ac", "3"]),
        ("f32.wav", ["-c:a", "pcm_f32le"]),
        ("rf64.wav", ["-c:a", "pcm_s16le", "-rf64", "always"]),
        ("u8-mono.wav", ["-c:a", "pcm_u8", "-ac", "1"]),
    ],
    "flac": [
        ("s16.flac", ["-c:a", "flac"]),
        ("s24.flac", ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"]),
    ],
    "mp3": [
        ("cbr.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
        ("vbr.mp3", ["-c:a", "libmp3lame", "-q:a", "2"]),
        ("vbr-no-xing.mp3", ["-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0", "-id3v2_version", "0"]),
    ],
    "aiff": [
        ("s16.aiff", ["-c:a", "pcm_s16be"]),
        ("s24.aiff", ["-c:a", "pcm_s24be"]),
        ("f32.aifc", ["-c:a", "pcm_f32be", "-f", "aiff"]),
    ],
}

MUTATIONS = ("header-flips", "payload-flips", "header-cut", "payload-cut", "header-smash", "flips-and-cut")


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + args, check=True)


def make_seeds(folder):
    seeds = {}
    for fmt, entries in SEEDS.items():
        seeds[fmt] = []
        for name, options in entries:
            path = os.path.join(folder, name)
            ffmpeg(["-f", "lavfi", "-i", "sine=f=330:d=1.5:r=44100", "-f", "lavfi", "-i",
                    "anoisesrc=d=1.5:a=0.1:r=44100", "-filter_complex", "[0][1]amix=inputs=2", "-ac", "2"]
                   + options + [path])
            with open(path, "rb") as f:
                seeds[fmt].append((name, f.read()))
    return seeds


def flip_bits(data, rng, count, lo, hi):
    if hi <= lo:
        return data
    for _ in range(count):
        at = rng.randrange(lo, hi)
        data[at] ^= 1 << rng.randrange(8)
    return data


def mutate(seed, kind, rng):
    data = bytearray(seed)
    header_end = min(HEADER_BYTES, len(data))
    if kind == "header-flips":
        return flip_bits(data, rng, rng.randint(1, 4), 0, header_end)
    if kind == "payload-flips":
        return flip_bits(data, rng, rng.randint(1, 64), header_end, len(data))
    if kind == "header-cut":
        return data[:rng.randrange(0, header_end)]
    if kind == "payload-cut":
        return data[:rng.randrange(header_end, len(data))]
    if kind == "header-smash":
        # A size or count field overwritten with an extreme value.
        at = rng.randrange(0, max(1, header_end - 4))
        data[at:at + 4] = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\x7f\xff\xff\xff",
                                      b"\xff\xfe\xff\xff", b"\x00\x01\x00\x00"])
        return data
    flip_bits(data, rng, rng.randint(1, 3), 0, header_end)
    return data[:rng.randrange(header_end // 2, len(data))]


def hostile_cases(seeds):
    """Hand-made headers stating absurd sizes and channel counts."""
    out = []
    wav = bytearray(dict(seeds["wav"])["s24-extensible.wav"])
    fmt_at = wav.find(b"fmt ") + 8
    for channels in (65281, 65535):
        copy = bytearray(wav)
        copy[fmt_at + 2:fmt_at + 4] = struct.pack("<H", channels)
        out.append((f"hostile-{channels}-channels.wav", bytes(copy)))
    plain = bytearray(dict(seeds["wav"])["s16.wav"])
    data_at = plain.find(b"data") + 4
    for size, label in ((0xFFFFFFF0, "claims-4g"), (0, "unpatched-0"), (0xFFFFFFFF, "unpatched-ffffffff")):
        copy = bytearray(plain)
        copy[data_at:data_at + 4] = struct.pack("<I", size)
        out.append((f"hostile-{label}.wav", bytes(copy)))
    flac = bytearray(dict(seeds["flac"])["s16.flac"])
    # STREAMINFO's 36-bit total: 60 G frames.
    total = 60_000_000_000
    flac[8 + 13] = (flac[8 + 13] & 0xF0) | (total >> 32)
    flac[8 + 14:8 + 18] = struct.pack(">I", total & 0xFFFFFFFF)
    out.append(("hostile-60g-frames.flac", bytes(flac)))
    mp3 = bytearray(dict(seeds["mp3"])["vbr.mp3"])
    xing = mp3.find(b"Xing")
    if xing >= 0 and mp3[xing + 7] & 1:
        mp3[xing + 8:xing + 12] = b"\xff\xff\xff\xff"  # frame count
        out.append(("hostile-xing-frames.mp3", bytes(mp3)))
    aiff = bytearray(dict(seeds["aiff"])["s16.aiff"])
    comm = aiff.find(b"COMM") + 8
    copy = bytearray(aiff)
    copy[comm:comm + 2] = b"\xff\xff"
    out.append(("hostile-65535-channels.aiff", bytes(copy)))
    copy = bytearray(aiff)
    copy[comm + 2:comm + 6] = b"\xff\xff\xff\xff"
    out.append(("hostile-frames.aiff", bytes(copy)))
    return out


def run_one(driver, path, timeout, env):
    started = time.monotonic()
    try:
        done = subprocess.run([driver, path], capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as expired:
        return {"path": path, "outcome": "timeout", "seconds": time.monotonic() - started,
                "stdout": (expired.stdout or b"").decode("utf-8", "replace"),
                "stderr": (expired.stderr or b"").decode("utf-8", "replace")}
    seconds = time.monotonic() - started
    stdout = done.stdout.decode("utf-8", "replace")
    stderr = done.stderr.decode("utf-8", "replace")
    answered = all(re.search(rf"^{step}: (ok|error)", stdout, re.M)
                   for step in ("probe", "decode", "peaks seek", "peaks sequential", "peaks decoder"))
    sanitizer = "ERROR: AddressSanitizer" in stderr or "runtime error:" in stderr or "LeakSanitizer" in stderr
    if done.returncode < 0:
        outcome = f"signal {-done.returncode}"
    elif sanitizer:
        outcome = "sanitizer"
    elif done.returncode != 0:
        outcome = f"exit {done.returncode}"
    elif not answered:
        outcome = "incomplete"
    else:
        outcome = "ok"
    rss = re.search(r"^maxrss_kb=(\d+)", stdout, re.M)
    return {"path": path, "outcome": outcome, "seconds": seconds, "stdout": stdout, "stderr": stderr,
            "maxrss_kb": int(rss.group(1)) if rss else 0}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--seed", type=int, default=47)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--max-alloc-mb", type=int, default=64)
    parser.add_argument("--work")
    args = parser.parse_args()

    driver = os.path.abspath(args.driver)
    work = args.work or tempfile.mkdtemp(prefix="quillmar-mutated-")
    seeds_dir = os.path.join(work, "seeds")
    files_dir = os.path.join(work, "files")
    shutil.rmtree(files_dir, ignore_errors=True)
    os.makedirs(seeds_dir, exist_ok=True)
    os.makedirs(files_dir)
    seeds = make_seeds(seeds_dir)

    rng = random.Random(args.seed)
    files = []  # (path, format, mutation)
    for i in range(args.files):
        fmt = FORMATS[i % len(FORMATS)]
        kind = MUTATIONS[(i // len(FORMATS)) % len(MUTATIONS)]
        name, seed = seeds[fmt][rng.randrange(len(seeds[fmt]))]
        stem, extension = os.path.splitext(name)
        path = os.path.join(files_dir, f"{i:03d}-{kind}-{stem}{extension}")
        with open(path, "wb") as f:
            f.write(mutate(seed, kind, rng))
        files.append((path, fmt, kind))
    for name, data in hostile_cases(seeds):
        path = os.path.join(files_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        files.append((path, os.path.splitext(name)[1].lstrip(".").replace("aifc", "aiff"), "hostile"))

    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (f"max_allocation_size_mb={args.max_alloc_mb}:allocator_may_return_null=0:"
                           "detect_leaks=1:abort_on_error=0:exitcode=86:hard_rss_limit_mb=2048")
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1:exitcode=87"
    env["HOME"] = work
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
        env[key] = os.path.join(work, "xdg", key.lower())

    started = time.monotonic()
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_one, driver, path, args.timeout, env): (fmt, kind) for path, fmt, kind in files}
        for future in concurrent.futures.as_completed(futures):
            result = future.result()
            result["format"], result["kind"] = futures[future]
            results.append(result)
    elapsed = time.monotonic() - started

    by_outcome = collections.Counter(r["outcome"] for r in results)
    decode_ok = sum(1 for r in results if re.search(r"^decode: ok", r["stdout"], re.M))
    peaks_ok = sum(1 for r in results if re.search(r"^peaks seek: ok", r["stdout"], re.M))
    texts = collections.Counter()
    for r in results:
        for line in r["stdout"].splitlines():
            m = re.match(r"^(probe|decode|peaks [a-z_]+): error (.*)$", line)
            if m:
                texts[re.sub(r"\d+", "N", m.group(2))[:90]] += 1
    print(f"files: {len(results)} ({args.files} mutated + {len(results) - args.files} hostile headers), "
          f"jobs {args.jobs}, limit {args.timeout:.0f} s, single allocation limit {args.max_alloc_mb} MiB")
    for fmt in FORMATS:
        subset = [r for r in results if r["format"] == fmt]
        print(f"  {fmt:5} {len(subset):4} files: " +
              ", ".join(f"{k} {v}" for k, v in sorted(collections.Counter(r['outcome'] for r in subset).items())))
    print("outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(by_outcome.items())))
    print(f"decoded with samples: {decode_ok}; peaks drawn: {peaks_ok}")
    print(f"slowest run: {max(r['seconds'] for r in results):.1f} s; "
          f"largest peak RSS: {max(r.get('maxrss_kb', 0) for r in results) // 1024} MiB "
          f"(in the sanitizer build its own memory included); total {elapsed:.0f} s")
    print("most frequent error texts (digits as N):")
    for text, count in texts.most_common(12):
        print(f"  {count:5}  {text}")
    failures = [r for r in results if r["outcome"] != "ok"]
    for r in failures:
        print(f"FINDING {r['outcome']}: {r['path']}")
        print("  " + "\n  ".join((r["stderr"] or r["stdout"]).splitlines()[:25]))
    print(f"work folder: {work}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
