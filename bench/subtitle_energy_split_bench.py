#!/usr/bin/python3
"""The subtitle script's voice-activity split over a long file, on one core.

Makes a 48 kHz mono 16-bit WAV of speech-like bursts (tone of varying level, pauses with
faint noise), then times the script's own road for a file without librosa: soundfile read,
channel average, linear resample to 16 kHz, energy split and the piece rules. The floor is
sox's silence detection over the same file:
    sox FILE -n silence 1 0.1 -40d -1 0.1 -40d
Both run pinned to one CPU; the median of the rounds is reported as a realtime factor
(audio seconds per second of work) and as the ratio script / sox.

    bench/subtitle_energy_split_bench.py [--minutes=60] [--rounds=3] [--cpu=N] [--keep=DIR]
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import soundfile  # noqa: E402

SCRIPT = Path(__file__).resolve().parents[1] / "resources" / "ai" / "subtitle_batch.py"
RATE = 48000


def load_script():
    found = importlib.util.spec_from_file_location("subtitle_batch", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def write_speechlike(path, minutes):
    """Bursts of 0.5 to 6 s at −6 to −30 dB, pauses of 0.2 to 2 s at −70 dB noise."""
    rng = np.random.default_rng(1)
    total = int(minutes * 60 * RATE)
    written = 0
    with soundfile.SoundFile(str(path), "w", RATE, 1, "PCM_16") as out:
        while written < total:
            burst = int(rng.uniform(0.5, 6.0) * RATE)
            pause = int(rng.uniform(0.2, 2.0) * RATE)
            level = 10 ** (rng.uniform(-30, -6) / 20)
            t = np.arange(burst) / RATE
            voice = level * np.sin(2 * np.pi * rng.uniform(120, 300) * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 4 * t))
            quiet = 10 ** (-70 / 20) * rng.standard_normal(pause)
            block = np.concatenate([voice, quiet])[: total - written]
            out.write(block.astype(np.float32))
            written += len(block)
    return total / RATE


def time_script(module, path):
    started = time.perf_counter()
    samples, intervals = module.load_audio(str(path))
    pieces = module.speech_pieces(intervals, len(samples))
    return time.perf_counter() - started, len(intervals), len(pieces)


def time_split_only(module, path):
    data, rate = soundfile.read(str(path), dtype="float32")
    started = time.perf_counter()
    samples = module.resample_linear(module.mono(data), rate)
    module.speech_pieces(module.energy_intervals(samples), len(samples))
    return time.perf_counter() - started


def time_sox(path):
    started = time.perf_counter()
    subprocess.run(["sox", str(path), "-n", "silence", "1", "0.1", "-40d", "-1", "0.1", "-40d"], check=True)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    parser.add_argument("--keep", help="make (or reuse) the file in this folder and keep it")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    module = load_script()
    folder = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="quillmar-energy-split-"))
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"speechlike_{int(args.minutes)}min_48k.wav"
    try:
        seconds = soundfile.info(str(path)).duration if path.exists() else write_speechlike(path, args.minutes)
        script, split, sox = [], [], []
        for _ in range(args.rounds):
            elapsed, intervals, pieces = time_script(module, path)
            script.append(elapsed)
            split.append(time_split_only(module, path))
            sox.append(time_sox(path))
        s, e, x = statistics.median(script), statistics.median(split), statistics.median(sox)
        print(f"file: {seconds / 60:.1f} min, 48 kHz mono 16-bit; {intervals} detections, {pieces} pieces; cpu {args.cpu}")
        print(f"script (read + resample + split): {s:.2f} s  realtime x{seconds / s:.0f}")
        print(f"  resample + split alone:         {e:.2f} s  realtime x{seconds / e:.0f}")
        print(f"sox silence:                      {x:.2f} s  realtime x{seconds / x:.0f}")
        print(f"ratio script / sox: {s / x:.2f}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
