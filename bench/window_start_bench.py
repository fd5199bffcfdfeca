#!/usr/bin/python3
"""The real window under Xvfb with Mesa's software OpenGL, on a library given by path.

  start   time from the program's start to its first drawn frame (the first frame saved as
          a screenshot: the file appears right after the frame is drawn), and the resident
          memory then (all of it, and the anonymous part: the heap and the threads' stacks,
          not the library file's mapped pages); the first pass is reported beside the warm
          ones
  idle    a window left alone for 10 s after start-up: frames drawn in that time (the
          window's own count, QUILLMAR_PERF) and the CPU it used, in % of one core

  TMPDIR=/some/dir build/bench/query_engine_bench --rows=200000 --reps=1 --keep
  bench/window_start_bench.py build/gui/Quillmar /some/dir/quillmar-query-engine-bench/library-200000.db
  bench/window_start_bench.py build/gui/Quillmar LIBRARY --after=killed --passes=8

  --after=clean   (default) each start follows the previous start's clean exit
  --after=killed  each start follows a session on a fresh copy of the library in the home,
                  killed (SIGKILL) 3 s after its start, so its log is left beside the copy;
                  the log's size is printed
  --passes=N      starts in all, the first pass among them (default 5)
  --plant=KIND    before each start, puts KIND where the window keeps its drag render
                  list (drag-renders.json), event log and crash log: fifo (named pipes),
                  zero-link (links to /dev/zero), huge (sparse 1 GiB files) or user-link
                  (links to files of the user's, whose bytes are checked after each start);
                  a start that draws no frame in 60 s is reported so and ended

The home folder (HOME, XDG_*) is a temporary folder; the library is opened where it is.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PASSES = 5
IDLE_SECONDS = 10


def start_xvfb():
    for display in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        if xvfb.poll() is None:
            return xvfb, f":{display}"
    sys.exit("no free display for Xvfb")


def environment(home, display, library):
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CONFIG_HOME": f"{home}/.config",
        "XDG_STATE_HOME": f"{home}/.local/state", "XDG_CACHE_HOME": f"{home}/.cache",
        "DISPLAY": display, "LIBGL_ALWAYS_SOFTWARE": "1", "SDL_AUDIODRIVER": "dummy",
        "QUILLMAR_DB_PATH": library,
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


PLANTS = ("fifo", "zero-link", "huge", "user-link")
PLANTED_NAMES = ("drag-renders.json", "DiagnosticLogs/app-events.log", "DiagnosticLogs/crash.log")
USER_TEXT = b"the user's own notes\n"
START_TIMEOUT = 60.0


def plant(home, kind):
    """Puts `kind` at each of the window's own names; the user's files links point to."""
    support = os.path.join(home, ".local/share/quillmar")
    os.makedirs(os.path.join(support, "DiagnosticLogs"), exist_ok=True)
    user_files = []
    for name in PLANTED_NAMES:
        path = os.path.join(support, name)
        if os.path.lexists(path):
            os.remove(path)
        if kind == "fifo":
            os.mkfifo(path, 0o600)
        elif kind == "zero-link":
            os.symlink("/dev/zero", path)
        elif kind == "huge":
            with open(path, "wb") as f:
                f.truncate(1 << 30)
        elif kind == "user-link":
            target = os.path.join(home, "notes-" + os.path.basename(name))
            with open(target, "wb") as f:
                f.write(USER_TEXT)
            os.symlink(target, path)
            user_files.append(target)
    return user_files


def start_pass(program, env, shot):
    env = dict(env, QUILLMAR_SCREENSHOT=shot, QUILLMAR_SCREENSHOT_FRAME="1")
    started = time.monotonic()
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rss = hwm = anon = 0
    while not os.path.exists(shot):
        if child.poll() is not None:
            sys.exit(f"Quillmar ended with {child.returncode} before its first frame")
        if time.monotonic() - started > START_TIMEOUT:
            rss, hwm = status_kib(child.pid, "VmRSS"), status_kib(child.pid, "VmHWM")
            child.kill()
            child.wait()
            return None, rss / 1024, hwm / 1024, 0
        time.sleep(0.002)
    elapsed = time.monotonic() - started
    try:
        rss, hwm, anon = (status_kib(child.pid, field) for field in ("VmRSS", "VmHWM", "RssAnon"))
    except OSError:
        pass
    child.wait(timeout=60)
    os.remove(shot)
    return elapsed, rss / 1024, hwm / 1024, anon / 1024


def idle_pass(program, env):
    child = subprocess.Popen([program], env=dict(env, QUILLMAR_PERF="1"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    time.sleep(3.0)  # start-up, first frames, the backend's first events
    idle_started = time.monotonic()
    cpu_before = cpu_seconds(child.pid)
    time.sleep(IDLE_SECONDS)
    cpu = cpu_seconds(child.pid) - cpu_before
    print(f"resident at idle: {status_kib(child.pid, 'VmRSS') / 1024:.0f} MiB "
          f"(anonymous {status_kib(child.pid, 'RssAnon') / 1024:.0f} MiB)", flush=True)
    idle_seconds = time.monotonic() - idle_started
    child.send_signal(signal.SIGTERM)
    _, err = child.communicate(timeout=60)
    match = re.search(r"frames drawn = (\d+), the last (\d+) ms after the window opened", err)
    return match, cpu / idle_seconds * 100, child.returncode


def killed_session(program, env, pristine):
    """A session on a fresh copy of the library, killed (SIGKILL) 3 s after its start, in the
    middle of the first open's own writes (a warm start writes nothing by itself); the size of
    the log it left."""
    library = env["QUILLMAR_DB_PATH"]
    for suffix in ("-wal", "-shm"):
        if os.path.exists(library + suffix):
            os.remove(library + suffix)
    shutil.copyfile(pristine, library)
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3.0)  # start-up, first frames and the start's own writes
    if child.poll() is not None:
        sys.exit(f"Quillmar ended with {child.returncode} before it was killed")
    child.send_signal(signal.SIGKILL)
    child.wait(timeout=60)
    return os.path.getsize(library + "-wal") if os.path.exists(library + "-wal") else 0


def main():
    options = [a for a in sys.argv[1:] if a.startswith("--")]
    positional = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(positional) != 2:
        sys.exit(__doc__)
    after, passes, planted = "clean", PASSES, None
    for option in options:
        name, _, value = option.partition("=")
        if name == "--after" and value in ("clean", "killed"):
            after = value
        elif name == "--passes" and value.isdigit() and int(value) > 0:
            passes = int(value)
        elif name == "--plant" and value in PLANTS:
            planted = value
        else:
            sys.exit(__doc__)
    program, library = positional[0], os.path.abspath(positional[1])
    home = tempfile.mkdtemp(prefix="quillmar-window-bench-")
    xvfb, display = start_xvfb()
    try:
        env = environment(home, display, library if after == "clean" else os.path.join(home, "library.db"))
        size = f"{os.path.getsize(library) / 2**20:.0f} MiB" if os.path.exists(library) else "made by the first start"
        print(f"library {library} ({size}), Xvfb {display}, Mesa software GL")
        shot = os.path.join(home, "first-frame.png")
        for n in range(passes):
            left = f", after a killed session that left a {killed_session(program, env, library)}-byte log" \
                if after == "killed" else ""
            user_files = plant(home, planted) if planted else []
            if planted:
                left += f", {planted} planted"
            elapsed, rss, hwm, anon = start_pass(program, env, shot)
            label = "first pass" if n == 0 else f"warm pass {n}"
            for target in user_files:
                with open(target, "rb") as f:
                    if f.read() != USER_TEXT:
                        left += f", WRITTEN THROUGH THE LINK INTO {target}"
            if elapsed is None:
                print(f"start to first frame, {label}{left}: none in {START_TIMEOUT:.0f} s, resident {rss:.0f} MiB "
                      f"(peak {hwm:.0f} MiB)", flush=True)
                continue
            print(f"start to first frame, {label}{left}: {elapsed * 1000:.0f} ms, resident {rss:.0f} MiB "
                  f"(anonymous {anon:.0f} MiB, peak {hwm:.0f} MiB)", flush=True)
        if planted:
            plant(home, planted)
        match, cpu_percent, code = idle_pass(program, env)
        if match:
            print(f"idle {IDLE_SECONDS} s: frames in total {match.group(1)}, the last {match.group(2)} ms after opening "
                  f"(idle window began 3000 ms after); CPU {cpu_percent:.2f}% of one core; exit status {code}")
        else:
            print(f"idle {IDLE_SECONDS} s: no frame count in the output; CPU {cpu_percent:.2f}% of one core")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
