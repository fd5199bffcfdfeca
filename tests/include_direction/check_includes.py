#!/usr/bin/python3
"""Checks every project #include against the declared direction of the tree.

The core's folders are stacked in one order (core/CMakeLists.txt): a file in a folder
may include its own folder and the ones below it, never one above. The metadata probe
includes nothing of ours, the platform layer only the ground floor, and core never
includes a program's code.

  check_includes.py --root DIR --floors "base;sqlite;..."   check the tree
  check_includes.py --self-test --floors "..."              show that a wrong-way
                                                            include is caught
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
PROGRAMS = ('gui', 'plugin-host', 'ai-voice-service')
PROJECT_TOPS = ('core', 'platform', 'metadata-probe', 'tests', 'bench') + PROGRAMS


def component(path, floors):
    """(kind, floor index) of a path relative to the root, or None outside the checked tree."""
    parts = path.split('/')
    top = parts[0]
    if top == 'core':
        if len(parts) < 3:
            return ('core-loose', None)
        if parts[1] not in floors:
            return ('core-unknown', parts[1])
        return ('core', floors.index(parts[1]))
    if top in PROJECT_TOPS:
        return (top, None)
    return None


def allowed(src, dst, floors):
    """None when src may include dst, else the reason it may not."""
    s = component(src, floors)
    d = component(dst, floors)
    if d is None:
        return None  # system or generated header
    skind, sfloor = s
    dkind, dfloor = d
    if dkind in ('core-loose', 'core-unknown'):
        return f'{dst} is not in a declared core folder'
    if skind == 'metadata-probe':
        return None if dkind == 'metadata-probe' else 'the metadata probe includes nothing of ours'
    if skind == 'platform':
        if dkind == 'platform' or (dkind == 'core' and dfloor == 0):
            return None
        return 'the platform layer includes only itself and core/base'
    if skind == 'core':
        if dkind in ('platform', 'metadata-probe'):
            return None
        if dkind == 'core':
            if dfloor <= sfloor:
                return None
            return f'core/{floors[sfloor]} is below core/{floors[dfloor]}'
        return f'core never includes {dkind}/'
    if skind in PROGRAMS:
        if dkind in ('core', 'platform', 'metadata-probe', skind):
            return None
        return f'{skind} includes only core, platform, the probe and itself'
    return None  # tests and benchmarks may use anything


def check(root, floors):
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == '.':
            dirnames[:] = [d for d in dirnames if d in PROJECT_TOPS]
            continue
        for name in filenames:
            rel = os.path.join(rel_dir, name).replace(os.sep, '/')
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            kind = component(rel, floors)
            if kind and kind[0] in ('core-loose', 'core-unknown'):
                problems.append(f'{rel}: source outside the declared core folders')
                continue
            with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                reason = allowed(rel, target, floors)
                if reason:
                    line = text.count('\n', 0, match.start()) + 1
                    problems.append(f'{rel}:{line}: includes "{target}": {reason}')
    return problems


def self_test(floors):
    low, high = floors[0], floors[-1]
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        write(f'core/{high}/top.h', f'#include "core/{low}/ground.h"\n')
        write(f'core/{low}/ground.h', '#pragma once\n')
        write('metadata-probe/reader.h', '#include <string>\n')
        if check(root, floors):
            return ['a clean tree was reported: ' + '; '.join(check(root, floors))]
        write(f'core/{low}/ground.cpp', f'#include "core/{high}/top.h"\n')
        write('metadata-probe/reader.cpp', f'#include "core/{low}/ground.h"\n')
        write('core/loose.cpp', '')
        found = check(root, floors)
        expected = [f'core/{low}/ground.cpp:1', 'metadata-probe/reader.cpp:1', 'core/loose.cpp']
        missing = [e for e in expected if not any(p.startswith(e) for p in found)]
        return [f'not caught: {m}' for m in missing]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--floors', required=True)
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    floors = [f for f in args.floors.split(';') if f]
    problems = self_test(floors) if args.self_test else check(args.root, floors)
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} include(s) against the declared direction', file=sys.stderr)
        return 1
    print('include direction: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
