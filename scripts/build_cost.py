#!/usr/bin/env python3
"""Where a build's time went, per group of targets.

Reads <build>/.ninja_log (the last run of each step) and <build>/compile_commands.json
(which source each object compiles; a unity batch counts the lines of every file it
includes) and prints, per group: steps, step-seconds, source lines, step-seconds per
1,000 lines and the slowest step. Meaningful after a cold build (rm -rf the build folder,
CCACHE_DISABLE=1): steps served by the cache or skipped as up to date are not in it.

    scripts/build_cost.py build
"""
import argparse
import json
import re
import shlex
import sys
from collections import defaultdict
from pathlib import Path

UNITY_INCLUDE = re.compile(r'^\s*#include\s+"([^"]+)"')
TARGET_DIR = re.compile(r'CMakeFiles/([^/]+)\.dir/')
TEST_SUPPORT = {"quillmar_test_support", "quillmar_gui_harness"}
PROGRAMS = {"Quillmar", "quillmar-plugin-host", "quillmar-ai-voice-service"}
CODE_GROUPS = ("core libraries", "platform", "metadata-probe", "gui libraries", "programs")


def read_steps(build):
    """Output -> seconds of the last run of each step; one step per (start, end, hash),
    since a step with several outputs is logged once per output."""
    lines = (build / ".ninja_log").read_text(errors="replace").splitlines()
    if not lines or not lines[0].startswith("# ninja log"):
        sys.exit(f"{build}/.ninja_log: not a ninja log")
    last = {}
    for line in lines[1:]:
        fields = line.split("\t")
        if len(fields) == 5:
            start, end, _, output, digest = fields
            last[output] = (int(start), int(end), digest)
    steps = {}
    for output, (start, end, digest) in last.items():
        steps.setdefault((start, end, digest), output)
    return {output: (end - start) / 1000.0 for (start, end, _), output in steps.items()}


def count_lines(path, cache={}):
    if path not in cache:
        try:
            with open(path, "rb") as f:
                cache[path] = sum(1 for _ in f)
        except OSError:
            cache[path] = 0
    return cache[path]


def source_lines(source):
    """Lines the object of `source` compiles: a unity batch counts its included files."""
    if "/Unity/unity_" not in source:
        return count_lines(source)
    try:
        text = Path(source).read_text(errors="replace")
    except OSError:
        return 0
    return sum(count_lines(m.group(1)) for m in map(UNITY_INCLUDE.match, text.splitlines()) if m)


def object_sources(build):
    """Object path (relative to the build folder) -> source file it compiles."""
    objects = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        args = entry.get("arguments") or shlex.split(entry["command"])
        if "-o" in args:
            output = args[args.index("-o") + 1]
            objects[output] = str(Path(entry["directory"], entry["file"]))
    return objects


def target_of(output):
    match = TARGET_DIR.search(output)
    if match:
        return match.group(1)
    name = Path(output).name
    if name.startswith("lib") and name.endswith(".a"):
        return name[3:-2]
    return name


def group_of(output):
    target = target_of(output)
    top = Path(output).parts[0] if not output.startswith("/") else ""
    if target in TEST_SUPPORT:
        return "test support"
    if target.endswith("_tests"):
        return f"tests: {target}"
    if target in PROGRAMS:
        return "programs"
    if top == "bench":
        return "benches"
    for prefix, group in (("quillmar_core_", "core libraries"), ("quillmar_gui_", "gui libraries"),
                          ("quillmar_platform", "platform"),
                          ("quillmar_metadata_probe", "metadata-probe")):
        if target.startswith(prefix):
            return group
    return "resources" if top == "resources" else "other"


def summarise(build):
    steps = read_steps(build)
    sources = object_sources(build)
    rows = defaultdict(lambda: {"steps": 0, "seconds": 0.0, "lines": 0, "slowest": (0.0, "")})
    for output, seconds in steps.items():
        row = rows[group_of(output)]
        row["steps"] += 1
        row["seconds"] += seconds
        if output in sources:
            row["lines"] += source_lines(sources[output])
        row["slowest"] = max(row["slowest"], (seconds, output))
    return rows


def add_total(rows, name, groups):
    total = {"steps": 0, "seconds": 0.0, "lines": 0, "slowest": (0.0, "")}
    for group in groups:
        row = rows[group]
        for key in ("steps", "seconds", "lines"):
            total[key] += row[key]
        total["slowest"] = max(total["slowest"], row["slowest"])
    return name, total


def step_name(output):
    if not output:
        return ""
    name = Path(output).name
    target = target_of(output)
    return name if target == name else f"{target}/{name}"


def print_table(rows):
    names = sorted(rows, key=lambda g: (g.startswith("tests") or g == "test support", g))
    tests = [g for g in names if g.startswith("tests: ") or g == "test support"]
    code = [g for g in CODE_GROUPS if g in rows]
    table = [(g, rows[g]) for g in names]
    table += [add_total(rows, "= code", code), add_total(rows, "= tests", tests),
              add_total(rows, "= all", names)]
    print(f"{'group':<34}{'steps':>6}{'step-s':>9}{'lines':>9}{'s/kLOC':>8}  slowest step")
    for name, row in table:
        per_kloc = f"{row['seconds'] * 1000 / row['lines']:.0f}" if row["lines"] else "-"
        seconds, output = row["slowest"]
        print(f"{name:<34}{row['steps']:>6}{row['seconds']:>9.0f}{row['lines']:>9}{per_kloc:>8}"
              f"  {seconds:.0f} s {step_name(output)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="build folder of a finished Ninja build")
    print_table(summarise(parser.parse_args().build))


if __name__ == "__main__":
    main()
