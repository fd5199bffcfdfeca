#!/usr/bin/python3
"""Checks the licences page's table against the built programs.

What a program loads: the NEEDED entries of its dynamic section (readelf -d) and every
library file name held as a whole string in its read-only data, which is what the
on-demand loaders and any other dlopen pass (libcurl.so.4, libavformat.so.59, …).
Every loaded library must be listed in the "loads" of a row; every row with "loads" must
list at least one library a program loads (a row for something the build no longer uses
is wrong too). Every row has a component, a kind, a licence and an https source, and says
how the programs use it (loads, compiled_in, run_by or reads).

  check_licence_rows.py --table FILE PROGRAM...             check, name every miss
  check_licence_rows.py --table FILE --self-test PROGRAM... show that taking away any row
                                                            that loads a library fails
"""
import argparse
import copy
import json
import re
import struct
import subprocess
import sys

# The runtimes a sanitizer build adds (-fsanitize=…): instrumentation, never shipped.
SANITIZER_RUNTIME = re.compile(r'^lib(?:a|ub|t|l|hwa)san\.so(?:\.\d+)*$')
# A library file name ending a C string: what dlopen is given.
LIBRARY_STRING = re.compile(rb'(?<![A-Za-z0-9_+.\-])(?:lib|ld-)[A-Za-z0-9_+\-.]*?\.so(?:\.[0-9]+)*(?=\x00)')
SHF_ALLOC, SHF_EXECINSTR, SHT_NOBITS = 0x2, 0x4, 8
USES = ('loads', 'compiled_in', 'run_by', 'reads')


def needed(program):
    out = subprocess.run(['readelf', '-d', '--wide', program], check=True, capture_output=True, text=True).stdout
    return set(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out))


def data_sections(data):
    """The bytes of the ELF64 file's allocated sections that hold no code."""
    if data[:4] != b'\x7fELF' or data[4] != 2:
        raise SystemExit('not a 64-bit ELF file')
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x3A)
    for i in range(shnum):
        _, sh_type, flags, _, offset, size = struct.unpack_from('<IIQQQQ', data, shoff + i * shentsize)
        if sh_type != SHT_NOBITS and flags & SHF_ALLOC and not flags & SHF_EXECINSTR:
            yield data[offset:offset + size]


def opened(program):
    with open(program, 'rb') as f:
        data = f.read()
    found = set()
    for section in data_sections(data):
        found.update(m.group(0).decode() for m in LIBRARY_STRING.finditer(section))
    return found


def loaded_by(programs):
    """library → the programs that load it."""
    libraries = {}
    for program in programs:
        for library in needed(program) | opened(program):
            if not SANITIZER_RUNTIME.match(library):
                libraries.setdefault(library, set()).add(program.rsplit('/', 1)[-1])
    return libraries


def rows(table):
    for group in table['groups']:
        for row in group['rows']:
            yield group['title'], row


def problems(table, libraries):
    found = []
    listed = {}
    for title, row in rows(table):
        name = row.get('component', '')
        for field in ('component', 'kind', 'licence'):
            if not row.get(field):
                found.append(f'{title} / {name}: no {field}')
        if not row.get('source', '').startswith('https://'):
            found.append(f'{title} / {name}: the source is not an https address')
        if not any(row.get(use) for use in USES):
            found.append(f'{title} / {name}: says neither what it loads, reads or compiles in nor what runs it')
        loads = row.get('loads', [])
        for library in loads:
            listed.setdefault(library, name)
        if loads and not any(library in libraries for library in loads):
            found.append(f'{title} / {name}: the programs load none of {", ".join(loads)}')
    for library in sorted(libraries):
        if library not in listed:
            found.append(f'{library} (loaded by {", ".join(sorted(libraries[library]))}) has no row')
    return found


def self_test(table, libraries):
    """Each row that loads a library, taken away, leaves a library without its row."""
    if problems(table, libraries):
        print('the table itself fails; run the check without --self-test')
        return 1
    tried = 0
    for g, group in enumerate(table['groups']):
        for r, row in enumerate(group['rows']):
            if not row.get('loads'):
                continue
            short = copy.deepcopy(table)
            del short['groups'][g]['rows'][r]
            misses = problems(short, libraries)
            if not any('has no row' in miss for miss in misses):
                print(f'without the row {row["component"]} the check still passes')
                return 1
            tried += 1
    print(f'self-test: each of the {tried} rows that load a library, taken away, fails the check')
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--table', required=True)
    parser.add_argument('--self-test', action='store_true')
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    with open(args.table, encoding='utf-8') as f:
        table = json.load(f)
    libraries = loaded_by(args.programs)
    if args.self_test:
        return self_test(table, libraries)
    misses = problems(table, libraries)
    for miss in misses:
        print(miss)
    print(f'{len(misses)} problem(s) with the table; the programs load {len(libraries)} libraries', file=sys.stderr)
    return 1 if misses else 0


if __name__ == '__main__':
    sys.exit(main())
