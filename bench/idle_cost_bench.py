#!/usr/bin/python3
"""What a window left alone costs: the real Quillmar under its own Xvfb with Mesa's software
OpenGL, one run per player state, each measured over the same 10 s after a 5 s start-up.

  empty    nothing loaded in the player
  paused   a sound loaded and paused at 10 s (QUILLMAR_TEST_PLAYER_PRESET=waveform)
  ended    a 1.5 s sound played to its end (preset "transport", 1.5x)
  playing  a two-minute sound playing (preset "transport", 1.5x)

For each: the frames drawn in the 10 s (the window's own per-second counts, QUILLMAR_PERF)
and the CPU seconds the process used in them (/proc/<pid>/stat, user + system). Goal: no
frame while nothing moves (empty, paused, ended); a playing sound at the player's 50 ms,
about 20 frames a second.

  cmake --build build --target Quillmar          # a build with QUILLMAR_TEST_HOOKS=ON
  bench/idle_cost_bench.py build/gui/Quillmar [--states empty,paused,ended,playing] [--runs 1]

The home folder (HOME, XDG_*) is a temporary folder with the program's own start-up
library; audio goes to SDL's dummy driver, which plays in real time.
"""
import argparse
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_start_bench import cpu_seconds, environment, start_xvfb  # noqa: E402

WARM_UP_SECONDS = 5.0
MEASURED_SECONDS = 10
STATES = ("empty", "paused", "ended", "playing")
GOALS = {"empty": "0", "paused": "0", "ended": "0", "playing": "about 200 (50 ms)"}


def write_tone(path, seconds):
    rate = 48000
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        block = bytearray()
        for i in range(rate):
            v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
            block += struct.pack("<hh", v, v)
        whole, part = divmod(int(seconds * rate), rate)
        for _ in range(whole):
            out.writeframes(bytes(block))
        out.writeframes(bytes(block[: part * 4]))


def state_environment(state, long_tone, short_tone):
    if state == "paused":
        return {"QUILLMAR_TEST_PLAYER_PRESET": "waveform", "QUILLMAR_TEST_PLAYER_FILE": long_tone}
    if state == "ended":
        return {"QUILLMAR_TEST_PLAYER_PRESET": "transport", "QUILLMAR_TEST_PLAYER_FILE": short_tone}
    if state == "playing":
        return {"QUILLMAR_TEST_PLAYER_PRESET": "transport", "QUILLMAR_TEST_PLAYER_FILE": long_tone}
    return {}


def measure(program, env):
    """(frames in the measured seconds, CPU seconds in them, exit status, stderr)."""
    child = subprocess.Popen([program], env=dict(env, QUILLMAR_PERF="1"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    lines = []
    opened = threading.Event()

    def read_errors():
        for line in child.stderr:
            lines.append(line)
            if "[PERF] window opened" in line:
                opened.set()

    reader = threading.Thread(target=read_errors, daemon=True)
    reader.start()
    if not opened.wait(timeout=60):
        child.kill()
        sys.exit("the window did not open:\n" + "".join(lines))
    opened_at = time.monotonic()
    time.sleep(max(0.0, opened_at + WARM_UP_SECONDS - time.monotonic()))
    cpu_before = cpu_seconds(child.pid)
    time.sleep(max(0.0, opened_at + WARM_UP_SECONDS + MEASURED_SECONDS - time.monotonic()))
    cpu = cpu_seconds(child.pid) - cpu_before
    child.send_signal(signal.SIGTERM)
    code = child.wait(timeout=60)
    reader.join(timeout=10)
    text = "".join(lines)
    match = re.search(r"frames per second since the window opened:([ \d]*)", text)
    if not match:
        sys.exit("no per-second frame counts in the output (is QUILLMAR_PERF honoured?):\n" + text)
    per_second = [int(n) for n in match.group(1).split()]
    first = int(WARM_UP_SECONDS)
    frames = sum(per_second[first:first + MEASURED_SECONDS])
    return frames, cpu, code, text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--states", default=",".join(STATES))
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    states = [s for s in args.states.split(",") if s]
    for state in states:
        if state not in STATES:
            sys.exit(f"unknown state {state}; known: {', '.join(STATES)}")
    scratch = tempfile.mkdtemp(prefix="quillmar-idle-bench-")
    xvfb, display = start_xvfb()
    try:
        long_tone = os.path.join(scratch, "two minutes.wav")
        short_tone = os.path.join(scratch, "short.wav")
        write_tone(long_tone, 120)
        write_tone(short_tone, 1.5)
        print(f"Xvfb {display}, Mesa software GL, SDL dummy audio; {MEASURED_SECONDS} s measured "
              f"after {WARM_UP_SECONDS:.0f} s of start-up")
        print(f"{'state':<8} {'frames':>7} {'CPU s':>7}  goal (frames)")
        for state in states:
            for run in range(args.runs):
                home = os.path.join(scratch, f"home-{state}-{run}")
                for sub in (".local/share", ".config", ".local/state", ".cache"):
                    os.makedirs(os.path.join(home, sub), exist_ok=True)
                env = environment(home, display, "")
                env.pop("QUILLMAR_DB_PATH", None)
                env.update(state_environment(state, long_tone, short_tone))
                frames, cpu, code, text = measure(args.program, env)
                note = "" if code == 0 else f"  (exit status {code})"
                print(f"{state:<8} {frames:>7} {cpu:>7.2f}  {GOALS[state]}{note}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
