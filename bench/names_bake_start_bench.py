#!/usr/bin/python3
"""When the open library's names are baked after the window's start, program against program.

The real window under Xvfb with Mesa's software OpenGL on a copy of LIBRARY in a temporary
home, started in turn by each PROGRAM (--passes starts each after one warm-up start), with
QUILLMAR_PERF set; what it writes to stderr is stamped as it comes. Printed per start and as
min / median / max: the program's start to its first frame, and from the first frame to the
bake that holds the library's names (the first bake on demand started after the window said
"characters of the library's names asked for"; a program that does not say it bakes them
with every size, so there the bake after "every size baked"), and to the bake of every size.
A Chinese search typed before the names' bake draws its rows' names as the replacement.
Beside the bake taken, the bake ready: its start plus the time it says it baked for (the
window takes it at the frame after; under Mesa's software OpenGL the first frame's own
drawing, after its layout, takes some 0.2 s, so the frame after it comes no sooner).
When the window finds every character of the names already in its atlas as it asks for them
("(0 waiting)"), they were baked with the atlas it took last before that, the first one when
it took none after the first frame (then 0 s).

With --keep-cache each PROGRAM's starts share one cache folder, which its warm-up start
fills, as a user's starts on the same library share theirs; without it every start has a
fresh home.

  bench/names_bake_start_bench.py LIBRARY PROGRAM [PROGRAM ...] [--passes=5] [--keep-cache]
"""
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from window_start_bench import start_xvfb  # the same private display

LIMIT_S = 15


def one_start(program, library, display, cache=None):
    home = tempfile.mkdtemp(prefix="names-bake-")
    copy = os.path.join(home, "library.db")
    shutil.copy(library, copy)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_STATE_HOME=f"{home}/.local/state", XDG_CACHE_HOME=cache or f"{home}/.cache", DISPLAY=display,
               LIBGL_ALWAYS_SOFTWARE="1", SDL_AUDIODRIVER="dummy", QUILLMAR_DB_PATH=copy, QUILLMAR_PERF="1")
    env.pop("WAYLAND_DISPLAY", None)
    t0 = time.monotonic()
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0, cwd=home)
    seen = {}
    pending = ""
    while time.monotonic() - t0 < LIMIT_S:
        ready, _, _ = select.select([child.stderr], [], [], 0.2)
        now = time.monotonic() - t0
        if ready:
            chunk = os.read(child.stderr.fileno(), 65536)
            if not chunk:
                break
            pending += chunk.decode("utf-8", "replace")
            lines = pending.split("\n")
            pending = lines.pop()
            for line in lines:
                if line.startswith("[PERF] frame =") and "first" not in seen:
                    seen["first"] = now
                elif "names asked for" in line:
                    if "asked" not in seen and "(0 waiting)" in line:
                        # None: the first atlas (the frame's own line may come after this one).
                        seen["names"] = seen.get("taken")
                    seen.setdefault("asked", now)
                elif "every size baked" in line:
                    seen.setdefault("every", now)
                elif line.startswith("[PERF] fonts: bake on demand started") and "asked" in seen:
                    seen.setdefault("started", now)
                elif line.startswith("[PERF] fonts: the names read during the start") and "still baking" in line:
                    # Set going before the first frame, taken after it.
                    seen.setdefault("started", now)
                elif line.startswith("[PERF] fonts: on demand"):
                    if "first" in seen:
                        seen["taken"] = now
                    if "started" in seen and "names" not in seen:
                        seen["names"] = now
                        baked = re.search(r"baked in ([0-9.]+) ms", line)
                        if baked:
                            seen["ready"] = seen["started"] + float(baked.group(1)) / 1000
        if "first" in seen and "every" in seen and now > seen["first"] + 1.5:
            break
    child.terminate()
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    shutil.rmtree(home, ignore_errors=True)
    if "first" not in seen or "every" not in seen:
        return None
    names = seen.get("names", seen["every"])
    if names is None:
        names = seen["first"]
    ready = seen.get("ready", names) if seen.get("names") is not None else names
    return seen["first"], names - seen["first"], seen["every"] - seen["first"], max(0.0, ready - seen["first"])


def main():
    passes = 5
    keep_cache = False
    args = []
    for arg in sys.argv[1:]:
        if arg.startswith("--passes="):
            passes = int(arg.split("=", 1)[1])
        elif arg == "--keep-cache":
            keep_cache = True
        else:
            args.append(arg)
    if len(args) < 2:
        sys.exit(__doc__)
    library, programs = args[0], args[1:]
    xvfb, display = start_xvfb()
    rows = {p: [] for p in programs}
    caches = {p: tempfile.mkdtemp(prefix="names-bake-cache-") if keep_cache else None for p in programs}
    try:
        for i in range(passes + 1):
            for program in programs:
                row = one_start(program, library, display, caches[program])
                label = "warm-up" if i == 0 else f"pass {i}"
                if row is None:
                    print(f"{program} {label}: no first frame or no bake of every size within {LIMIT_S} s", flush=True)
                    continue
                print(f"{program} {label}: first frame {row[0]:.3f} s; names baked {row[1]:.3f} s (ready "
                      f"{row[3]:.3f} s) and every size {row[2]:.3f} s after it", flush=True)
                if i > 0:
                    rows[program].append(row)
    finally:
        xvfb.terminate()
        for cache in caches.values():
            if cache:
                shutil.rmtree(cache, ignore_errors=True)
    for program, got in rows.items():
        for j, what in enumerate(["start to first frame", "first frame to the names' bake",
                                  "first frame to every size", "first frame to the names' bake ready"]):
            values = [r[j] for r in got]
            if values:
                print(f"{program}: {what}: min {min(values):.3f} median {statistics.median(values):.3f} "
                      f"max {max(values):.3f} s (n={len(values)})")


if __name__ == "__main__":
    main()
