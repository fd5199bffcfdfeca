#!/usr/bin/python3
"""Our decoder against ffmpeg on a folder of files written by many encoders, and on damaged
copies of them: how many we decode fully, partly (with the frames lost against ffmpeg) or
refuse, why we refuse, and whether the waveform's duration matches the audio decoded.

Run through scripts/decode_census.sh, which builds the driver first.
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

SECONDS = 6
# A stereo mix of tones and a little noise, so every codec has something to code.
SOURCE = "aevalsrc='0.5*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.4*sin(2*PI*660*t)+0.05*(random(1)-0.5)'"

# name, tool, arguments after the input (ffmpeg) or the output type (sox).
ENCODES = [
    ("pcm16.wav", "ffmpeg", ["-c:a", "pcm_s16le"]),
    ("pcm24.wav", "ffmpeg", ["-c:a", "pcm_s24le"]),
    ("float32.wav", "ffmpeg", ["-c:a", "pcm_f32le"]),
    ("rf64.wav", "ffmpeg", ["-c:a", "pcm_s24le", "-rf64", "always"]),
    ("pcm8.wav", "ffmpeg", ["-c:a", "pcm_u8"]),
    ("mulaw.wav", "ffmpeg", ["-c:a", "pcm_mulaw"]),
    ("adpcm.wav", "ffmpeg", ["-c:a", "adpcm_ms"]),
    ("pcm16.aiff", "ffmpeg", ["-c:a", "pcm_s16be"]),
    ("pcm24.aiff", "ffmpeg", ["-c:a", "pcm_s24be"]),
    ("float32.aifc", "ffmpeg", ["-c:a", "pcm_f32be", "-f", "aiff"]),
    ("sowt.aifc", "ffmpeg", ["-c:a", "pcm_s16le", "-f", "aiff"]),
    ("ffmpeg.flac", "ffmpeg", ["-c:a", "flac"]),
    ("hires.flac", "ffmpeg", ["-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"]),
    ("cbr.mp3", "ffmpeg", ["-c:a", "libmp3lame", "-b:a", "192k"]),
    ("vbr.mp3", "ffmpeg", ["-c:a", "libmp3lame", "-q:a", "2"]),
    ("vbr-no-xing.mp3", "ffmpeg", ["-c:a", "libmp3lame", "-q:a", "5", "-write_xing", "0"]),
    ("lowrate.mp3", "ffmpeg", ["-c:a", "libmp3lame", "-q:a", "7", "-ar", "16000", "-ac", "1"]),
    ("shine.mp3", "ffmpeg", ["-c:a", "libshine", "-b:a", "128k"]),
    ("layer2.mp2", "ffmpeg", ["-c:a", "mp2", "-b:a", "192k"]),
    ("aac.m4a", "ffmpeg", ["-c:a", "aac", "-b:a", "160k"]),
    ("faststart.m4a", "ffmpeg", ["-c:a", "aac", "-movflags", "+faststart"]),
    ("adts.aac", "ffmpeg", ["-c:a", "aac"]),
    ("alac.m4a", "ffmpeg", ["-c:a", "alac"]),
    ("vorbis.ogg", "ffmpeg", ["-c:a", "libvorbis", "-q:a", "4"]),
    ("flac.oga", "ffmpeg", ["-c:a", "flac", "-f", "ogg"]),
    ("speech.opus", "ffmpeg", ["-c:a", "libopus", "-b:a", "96k"]),
    ("opus.webm", "ffmpeg", ["-c:a", "libopus"]),
    ("flac.mka", "ffmpeg", ["-c:a", "flac"]),
    ("wavpack.wv", "ffmpeg", ["-c:a", "wavpack"]),
    ("ac3.ac3", "ffmpeg", ["-c:a", "ac3"]),
    ("eac3.eac3", "ffmpeg", ["-c:a", "eac3"]),
    ("dts.dts", "ffmpeg", ["-c:a", "dca", "-strict", "-2", "-ar", "48000"]),
    ("tta.tta", "ffmpeg", ["-c:a", "tta"]),
    ("wma2.wma", "ffmpeg", ["-c:a", "wmav2"]),
    ("pcm.caf", "ffmpeg", ["-c:a", "pcm_s16be"]),
    ("alac.caf", "ffmpeg", ["-c:a", "alac"]),
    ("pcm.w64", "ffmpeg", ["-c:a", "pcm_s16le"]),
    ("sun.au", "ffmpeg", ["-c:a", "pcm_s16be"]),
    ("truehd.mka", "ffmpeg", ["-c:a", "truehd", "-strict", "-2", "-ar", "48000"]),
    ("sox24.wav", "sox", ["-b", "24"]),
    ("sox.aiff", "sox", []),
    ("sox.aifc", "sox", []),
    ("sox.flac", "sox", []),
    ("sox.ogg", "sox", []),
    ("sox.caf", "sox", []),
    ("sox.w64", "sox", []),
    ("sox.voc", "sox", []),
]


def run(args, timeout=120):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def encode(folder, source, name, tool, options):
    out = os.path.join(folder, name)
    if tool == "ffmpeg":
        done = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source] + options + [out])
    else:
        done = run(["sox", source] + options + [out])
    if done.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
        if os.path.exists(out):
            os.remove(out)
        return None, done.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]
    return out, None


# ---- damaged copies --------------------------------------------------------------------

def truncated(data, rng):
    return data[: len(data) * 55 // 100]


def damaged_mid_file(data, rng):
    at = len(data) // 2
    return data[:at] + bytes(rng.randrange(256) for _ in range(48)) + data[at + 48:]


def junk_appended(data, rng):
    return data + bytes(rng.randrange(256) for _ in range(4096))


def zeroed_block(data, rng):
    at = len(data) * 3 // 10
    return data[:at] + bytes(4096) + data[at + 4096:]


def header_damaged(data, rng):
    # Bytes 16-47: past most magic numbers, inside most format headers.
    return data[:16] + bytes(rng.randrange(256) for _ in range(32)) + data[48:]


def length_lie(data, name):
    """The header's length of the audio raised (WAV data size, AIFF frames and sound data
    size, FLAC total samples, MP3 Xing/Info frame and byte counts); None where the format
    has no such field we know."""
    out = bytearray(data)
    ext = name.rsplit(".", 1)[-1]
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        pos = 12
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            if cid == b"data":
                struct.pack_into("<I", out, pos + 4, min(size * 4, 0xFFFFFFF0))
                return bytes(out)
            pos += 8 + size + (size & 1)
        return None
    if data[:4] == b"FORM" and data[8:12] in (b"AIFF", b"AIFC"):
        pos, changed = 12, False
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
            if cid == b"COMM":
                frames = struct.unpack(">I", data[pos + 10:pos + 14])[0]
                struct.pack_into(">I", out, pos + 10, min(frames * 4, 0xFFFFFFF0))
                changed = True
            elif cid == b"SSND":
                struct.pack_into(">I", out, pos + 4, min(size * 4, 0xFFFFFFF0))
                changed = True
            pos += 8 + size + (size & 1)
        return bytes(out) if changed else None
    if data[:4] == b"fLaC":
        total = ((data[21] & 0x0F) << 32) | struct.unpack(">I", data[22:26])[0]
        raised = total * 100
        out[21] = (data[21] & 0xF0) | ((raised >> 32) & 0x0F)
        struct.pack_into(">I", out, 22, raised & 0xFFFFFFFF)
        return bytes(out)
    if ext == "mp3":
        for tag in (b"Xing", b"Info"):
            at = data.find(tag, 0, 4096)
            if at >= 0:
                flags = struct.unpack(">I", data[at + 4:at + 8])[0]
                if flags & 1:
                    struct.pack_into(">I", out, at + 8, struct.unpack(">I", data[at + 8:at + 12])[0] * 100)
                if flags & 2:
                    struct.pack_into(">I", out, at + 12, struct.unpack(">I", data[at + 12:at + 16])[0] * 100)
                return bytes(out)
        return None
    return None


def make_damaged(folder, path, rng):
    name = os.path.basename(path)
    stem, ext = name.rsplit(".", 1)
    with open(path, "rb") as f:
        data = f.read()
    made = []
    for label, damage in (("truncated", truncated), ("mid-damaged", damaged_mid_file), ("junk-appended", junk_appended),
                          ("zeroed-block", zeroed_block), ("header-damaged", header_damaged)):
        out = os.path.join(folder, f"{stem}.{label}.{ext}")
        with open(out, "wb") as f:
            f.write(damage(data, rng))
        made.append(out)
    lie = length_lie(data, name)
    if lie is not None:
        out = os.path.join(folder, f"{stem}.length-lie.{ext}")
        with open(out, "wb") as f:
            f.write(lie)
        made.append(out)
    return made


# ---- decoding --------------------------------------------------------------------------

def ffmpeg_frames(path):
    """Frames ffmpeg decodes from the first audio stream, or None when it refuses."""
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels",
                 "-of", "csv=p=0", path])
    channels = probe.stdout.decode().strip().split("\n")[0].strip(",") if probe.returncode == 0 else ""
    if not channels.isdigit() or int(channels) == 0:
        return None
    done = subprocess.run(["ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "f32le", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    frames = len(done.stdout) // 4 // int(channels)
    return frames if frames > 0 else None


def ours(driver, path, timeout):
    try:
        done = run([driver, path], timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"outcome": "hang"}
    out = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        return {"outcome": f"crash (exit {done.returncode})", "stderr": done.stderr.decode("utf-8", "replace")}
    result = {"outcome": "answered"}
    m = re.search(r"^decode: ok samples=(\d+) channels=(\d+) rate=(\d+)", out, re.M)
    if m:
        samples, channels, rate = map(int, m.groups())
        result.update(frames=samples // channels, rate=rate)
    else:
        m = re.search(r"^decode: error (.*)$", out, re.M)
        result["error"] = m.group(1) if m else "(no decode line)"
    result["peaks"] = {}
    for step in ("peaks seek", "peaks sequential", "peaks decoder"):
        m = re.search(rf"^{step}: ok .*duration=([0-9.]+)", out, re.M)
        if m:
            result["peaks"][step] = float(m.group(1))
        else:
            m = re.search(rf"^{step}: error (.*)$", out, re.M)
            result["peaks"][step] = m.group(1) if m else None
    return result


def examine(driver, path, timeout):
    return path, ours(driver, path, timeout), ffmpeg_frames(path)


def cause_of(error):
    # The text with the file's own numbers left out, so that one cause counts once.
    return re.sub(r"\b\d+\b", "N", error)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=int, default=60, help="seconds per file before it counts as a hang")
    parser.add_argument("--keep", help="write the files into this folder and keep them")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="quillmar-census-")
    os.makedirs(folder, exist_ok=True)
    try:
        source = os.path.join(folder, "source.wav")
        done = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"{SOURCE}:s=44100:d={SECONDS}", "-c:a", "pcm_s16le", source])
        if done.returncode != 0:
            sys.exit("ffmpeg could not make the source: " + done.stderr.decode("utf-8", "replace"))
        encoded, skipped = [], []
        for name, tool, options in ENCODES:
            path, why = encode(folder, source, name, tool, options)
            (encoded.append(path) if path else skipped.append((name, why)))
        os.remove(source)
        rng = random.Random(48)
        files = list(encoded)
        for path in encoded:
            files += make_damaged(folder, path, rng)

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda p: examine(args.driver, p, args.timeout), sorted(files)))

        counts = collections.Counter()
        causes = collections.Counter()
        wrong_waveforms = []
        print(f"{'file':44} {'ours':>10} {'ffmpeg':>10}  outcome")
        for path, mine, theirs in results:
            name = os.path.basename(path)
            kind = "original" if name.count(".") == 1 else "damaged"
            if mine["outcome"] != "answered":
                outcome = mine["outcome"]
                counts[(kind, "crash or hang")] += 1
            elif "error" in mine:
                outcome = "refused: " + mine["error"]
                counts[(kind, "refused" if theirs is None else "refused (ffmpeg decodes)")] += 1
                causes[cause_of(mine["error"])] += 1
            elif theirs is None:
                outcome = "decoded (ffmpeg refuses)"
                counts[(kind, "decoded, ffmpeg refuses")] += 1
            elif mine["frames"] >= theirs:
                extra = mine["frames"] - theirs
                outcome = "fully" + (f" (+{extra} frames)" if extra else "")
                counts[(kind, "fully")] += 1
                if extra:
                    counts[(kind, "of them more frames than ffmpeg")] += 1
            else:
                outcome = f"partly (-{theirs - mine['frames']} frames)"
                counts[(kind, "partly")] += 1
                counts[(kind, "frames lost")] += theirs - mine["frames"]
            if "frames" in mine:
                decoded = mine["frames"] / mine["rate"]
                for step, value in mine["peaks"].items():
                    if isinstance(value, float) and abs(value - decoded) > max(0.01 * decoded, 0.05):
                        wrong_waveforms.append(f"{name}: {step} {value:.3f} s, decoded {decoded:.3f} s")
                    elif not isinstance(value, float):
                        wrong_waveforms.append(f"{name}: {step} failed: {value}")
            mine_frames = str(mine.get("frames", "-"))
            print(f"{name:44} {mine_frames:>10} {str(theirs if theirs is not None else '-'):>10}  {outcome}")

        print()
        print(f"files: {len(encoded)} encoded by {len(ENCODES) - len(skipped)} encoder settings, "
              f"{len(files) - len(encoded)} damaged copies")
        for name, why in skipped:
            print(f"  not made here: {name} ({' '.join(why) or 'encoder failed'})")
        for kind in ("original", "damaged"):
            row = {k[1]: v for k, v in counts.items() if k[0] == kind}
            print(f"{kind}: " + ", ".join(f"{k} {v}" for k, v in sorted(row.items())))
        print("refusal causes:")
        for cause, n in causes.most_common():
            print(f"  {n:3}  {cause}")
        print(f"waveform duration off the decoded one or failing where the decode succeeded: {len(wrong_waveforms)}")
        for line in wrong_waveforms:
            print("  " + line)
        for path, mine, _ in results:
            if mine["outcome"] != "answered":
                print(f"CRASH/HANG {os.path.basename(path)}: {mine['outcome']}")
                print("  " + "\n  ".join(mine.get("stderr", "").splitlines()[-15:]))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
