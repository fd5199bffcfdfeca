#!/usr/bin/python3
"""Checks every project #include against the declared library graph.

Each library and program names the libraries it uses (quillmar_library in
cmake/QuillmarLibraries.cmake); the configure writes that graph to include_graph.json in
the build tree. A file may include only its own folder, the folders its library declares
and the ground floor (core/base); angle-bracket includes of our headers count like quoted
ones, and a declared use that no file of the library includes is reported too. The graph
itself must have no cycle and keep the floors: the metadata probe uses nothing of ours,
the platform layer only core/base, the core nothing of the window or the programs, and
the window's libraries follow GUI_FLOORS below (and the views and widgets declare only the
core libraries GUI_FLOOR_CORE names), and the audio stack reaches no SQLite, neither
through a library it uses nor through what it links. Every include of a project header,
tests and benchmarks included, names it from the root: never "./", "../" or a bare name
found beside the including file. Tests and benchmarks may include anything else.

  check_includes.py --root DIR --graph FILE   check the tree against the graph
  check_includes.py --self-test               show that planted faults are caught
"""
import argparse
import json
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">\n]+)[">]', re.M)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
LIBRARY_TOPS = ('core', 'gui', 'platform', 'metadata-probe', 'plugin-host', 'ai-voice-service')
FREE_TOPS = ('tests', 'bench')  # may include anything; nothing of ours includes them
GROUND = 'core/base'
PROBE = 'metadata-probe'

# The window's floors (gui_floor names each library's): for each floor, the floors its
# libraries may use, besides the core, the platform layer and the probe. A view never uses
# the backend or another panel: it draws the state app/ gives it and pushes requests.
GUI_FLOORS = {
    'ground': {'ground'},                      # gui/i18n, gui/shortcuts, gui/style
    'models': {'ground'},
    'backend': {'ground', 'models'},
    'widgets': {'ground', 'models'},
    'views': {'ground', 'models', 'widgets'},  # gui/views/<panel>
    'app': {'ground', 'models', 'backend', 'widgets', 'views', 'testing'},
    # gui/testing: what a frame drew, read back for the tests and the window's frame dump
    # in builds with the test hooks; only the application shell may use it.
    'testing': {'ground'},
}
GUI_GROUND = ('gui/i18n', 'gui/shortcuts', 'gui/style')
# The core libraries a floor may declare, for the floors that draw: a view reaches the
# database, the library's lifecycle and the engines only through gui/app/, which hands it
# its state. A floor not named here may declare any core library.
GUI_FLOOR_CORE = {
    'views': {GROUND, 'core/native_fx'},  # the player's fast-effects curves read the filters
    'widgets': {GROUND},
}

# The audio stack sits below the catalogue: nothing it uses or links reaches SQLite.
AUDIO_STACK = ('core/audio', 'core/fast_fx', 'core/instruments', 'core/playback', 'core/waveform')
SQLITE_LIBRARIES = ('core/sqlite',)
SQLITE_LINK = re.compile(r'sqlite', re.I)


def gui_floor(folder):
    """The window floor of a gui/ library folder, or None if the rules give it none."""
    if folder in GUI_GROUND:
        return 'ground'
    parts = folder.split('/')
    if len(parts) == 3 and parts[1] == 'views':
        return 'views'
    if len(parts) == 2 and parts[1] in ('models', 'backend', 'widgets', 'app', 'testing'):
        return parts[1]
    return None


def rule_against(folder, node, use, graph):
    """None when the library in `folder` may declare `use`, else the reason it may not."""
    if use not in graph:
        return f'uses {use}, which is not a declared library'
    if graph[use]['kind'] != 'library':
        return f'uses {use}, which is a program'
    if folder == PROBE:
        return 'the metadata probe uses no library of ours'
    if folder == 'platform':
        return None if use == GROUND else f'uses {use}: the platform layer uses only {GROUND}'
    if node['kind'] == 'program':
        return None
    top, use_top = folder.split('/')[0], use.split('/')[0]
    if top == 'core':
        if use_top == 'core' or use in ('platform', PROBE):
            return None
        return f'uses {use}: the core uses only the core, the platform layer and the probe'
    floor = gui_floor(folder)
    if use_top == 'core' and floor in GUI_FLOOR_CORE and use not in GUI_FLOOR_CORE[floor]:
        allowed = ', '.join(sorted(GUI_FLOOR_CORE[floor]))
        return (f'uses {use}: a {floor} library declares only {allowed} of the core '
                '(the database, the lifecycle and the engines come through gui/app/)')
    if use_top != 'gui':
        return None
    use_floor = gui_floor(use)
    if floor is None or use_floor is None:
        return None  # reported once for the library itself
    if floor == use_floor == 'views':
        return f'uses {use}: a panel never uses another panel'
    if use_floor not in GUI_FLOORS[floor]:
        return f'uses {use}: a {floor} library never uses a {use_floor} library'
    return None


def node_against(folder, node):
    """None when a library may live in `folder`, else the reason it may not."""
    if node['kind'] != 'library':
        return None
    top = folder.split('/')[0]
    if top not in LIBRARY_TOPS or (top != folder and top not in ('core', 'gui')):
        return f'is a library outside the folders the rules know ({", ".join(LIBRARY_TOPS)})'
    if top == 'gui' and gui_floor(folder) is None:
        return 'is a gui/ library with no floor in the window\'s rules (GUI_FLOORS)'
    return None


def find_cycle(graph):
    """One cycle of the declared uses as a list of folders (first == last), or None."""
    state = {}  # folder -> 'open' while on the path, 'done' once all its uses are seen

    def visit(folder, path):
        state[folder] = 'open'
        path.append(folder)
        for use in graph[folder]['uses']:
            if use not in graph:
                continue
            if state.get(use) == 'open':
                return path[path.index(use):] + [use]
            if use not in state:
                cycle = visit(use, path)
                if cycle:
                    return cycle
        path.pop()
        state[folder] = 'done'
        return None

    for folder in sorted(graph):
        if folder not in state:
            cycle = visit(folder, [])
            if cycle:
                return cycle
    return None


def sqlite_route(graph, folder):
    """The chain of uses from `folder` to a library that is or links SQLite, or None."""
    seen = set()
    stack = [[folder]]
    while stack:
        path = stack.pop()
        node = path[-1]
        if node in seen or node not in graph:
            continue
        seen.add(node)
        links = [link for link in graph[node].get('links', []) if SQLITE_LINK.search(link)]
        if node in SQLITE_LIBRARIES or links:
            return path, links
        for use in reversed(graph[node]['uses']):
            stack.append(path + [use])
    return None


def check_audio_stack(graph, name):
    problems = []
    for folder in AUDIO_STACK:
        if folder not in graph:
            continue
        route = sqlite_route(graph, folder)
        if route is None:
            continue
        path, links = route
        what = f'links {", ".join(links)}' if len(path) == 1 else f'reaches {" -> ".join(path[1:])}'
        if len(path) > 1 and links:
            what += f' (which links {", ".join(links)})'
        problems.append(f'{name}: {folder} {what}: the audio stack links no SQLite')
    return problems


def check_graph(graph, name):
    problems = check_audio_stack(graph, name)
    for folder in sorted(graph):
        reason = node_against(folder, graph[folder])
        if reason:
            problems.append(f'{name}: {folder} {reason}')
        for use in graph[folder]['uses']:
            reason = rule_against(folder, graph[folder], use, graph)
            if reason:
                problems.append(f'{name}: {folder} {reason}')
    cycle = find_cycle(graph)
    if cycle:
        problems.append(f'{name}: the declared uses form a cycle: {" -> ".join(cycle)}')
    return problems


def include_folder(target):
    """The folder of one of our headers, 'free' for tests and benchmarks, or None."""
    parts = target.split('/')
    if len(parts) < 2:
        return None  # beside the including file, or a system header
    if parts[0] in FREE_TOPS:
        return 'free'
    if parts[0] in LIBRARY_TOPS:
        return '/'.join(parts[:-1])
    return None  # system, third-party or generated header


def relative_include(root, dirpath, target):
    """Why a quoted include does not name a project header from the root, or None."""
    segments = target.split('/')
    if any(segment in ('.', '..') for segment in segments):
        return 'a project header is included by its path from the root, without "./" or "../"'
    if os.path.isfile(os.path.join(dirpath, target)) and not os.path.isfile(os.path.join(root, target)):
        return 'a project header is included by its path from the root, not by its place beside this file'
    return None


def check_tree(root, graph):
    problems = []
    used = {folder: set() for folder in graph}
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
        if rel_dir == '.':
            dirnames[:] = sorted(d for d in dirnames if d in LIBRARY_TOPS + FREE_TOPS)
            continue
        dirnames.sort()
        free = rel_dir.split('/')[0] in FREE_TOPS
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = f'{rel_dir}/{name}'
            if not free and rel_dir not in graph:
                problems.append(f'{rel}: source outside the folders of the declared libraries')
                continue
            with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                bracket, target = match.groups()
                relative = relative_include(root, dirpath, target) if bracket == '"' else None
                if relative:
                    line = text.count('\n', 0, match.start()) + 1
                    problems.append(f'{rel}:{line}: includes "{target}": {relative}')
                    continue
                if free:
                    continue
                node = graph[rel_dir]
                folder = include_folder(target)
                if folder is None or folder == rel_dir:
                    continue
                shown = f'"{target}"' if bracket == '"' else f'<{target}>'
                if folder == 'free':
                    reason = 'only tests and benchmarks include tests/ and bench/'
                elif folder not in graph:
                    reason = f'{folder} is not the folder of a declared library'
                elif folder in node['uses']:
                    used[rel_dir].add(folder)
                    reason = None
                elif folder == GROUND and rel_dir != PROBE:
                    reason = None
                elif rel_dir == PROBE:
                    reason = 'the metadata probe includes nothing of ours'
                else:
                    reason = f'{rel_dir} does not declare {folder}'
                if reason:
                    line = text.count('\n', 0, match.start()) + 1
                    problems.append(f'{rel}:{line}: includes {shown}: {reason}')
    for folder in sorted(graph):
        for use in graph[folder]['uses']:
            if use not in used[folder] and os.path.isdir(os.path.join(root, folder)):
                problems.append(f'{folder}: declares {use}, which none of its files includes')
    return problems


def check(root, graph, name='include_graph.json'):
    return check_graph(graph, name) + check_tree(root, graph)


def load_graph(path):
    with open(path, encoding='utf-8') as f:
        return json.load(f)


# The self-test's small tree: library folder -> (kind, uses). Each file of a library
# includes one header of every use, so the clean tree passes.
SELF_TEST_GRAPH = {
    'metadata-probe': ('library', []),
    'platform': ('library', ['core/base']),
    'core/base': ('library', ['metadata-probe']),
    'core/sqlite': ('library', ['core/base']),
    'core/runtime': ('library', ['platform']),
    'core/db': ('library', ['core/sqlite']),
    'core/metadata_writer': ('library', ['core/runtime', 'metadata-probe']),
    'core/audio': ('library', ['core/runtime']),
    'core/waveform': ('library', ['core/audio']),
    'core/lifecycle': ('library', ['core/db', 'core/runtime']),
    'gui/i18n': ('library', ['core/base']),
    'gui/style': ('library', ['core/runtime']),
    'gui/models': ('library', ['gui/i18n', 'gui/style']),
    'gui/backend': ('library', ['core/lifecycle', 'gui/models']),
    'gui/widgets': ('library', ['gui/style']),
    'gui/views/player': ('library', ['gui/widgets', 'gui/models']),
    'gui/views/results': ('library', ['gui/widgets']),
    'gui/testing': ('library', ['core/base']),
    'gui/app': ('library', ['gui/backend', 'gui/testing', 'gui/views/player', 'gui/views/results']),
    'gui': ('program', ['gui/app']),
}

# Each plant: what it is, the files it writes, the uses it adds to the graph, the start of
# the problem that must be reported, and (optionally) outside links it adds.
PLANTS = [
    ('an include of a library below that is not declared (a skipped floor)',
     {'core/lifecycle/skip.cpp': '#include "core/sqlite/statement.h"\n'}, {},
     'core/lifecycle/skip.cpp:1: includes "core/sqlite/statement.h": core/lifecycle does not declare'),
    ('a sideways include',
     {'core/waveform/xray.cpp': '#include <vector>\n#include "core/metadata_writer/wav.h"\n'}, {},
     'core/waveform/xray.cpp:2: includes "core/metadata_writer/wav.h": core/waveform does not declare'),
    ('an angle-bracket include of our own header',
     {'core/base/text.cpp': '#include <core/lifecycle/library.h>\n'}, {},
     'core/base/text.cpp:1: includes <core/lifecycle/library.h>: core/base does not declare'),
    ('a cycle in the declared graph',
     {'core/runtime/loop.cpp': '#include "core/lifecycle/library.h"\n'},
     {'core/runtime': ['core/lifecycle']},
     'include_graph.json: the declared uses form a cycle: '),
    ('the style including the backend',
     {'gui/style/theme.cpp': '#include "gui/backend/backend.h"\n'}, {},
     'gui/style/theme.cpp:1: includes "gui/backend/backend.h": gui/style does not declare'),
    ('the style declaring the backend',
     {'gui/style/theme.cpp': '#include "gui/backend/backend.h"\n'}, {'gui/style': ['gui/backend']},
     'include_graph.json: gui/style uses gui/backend: a ground library never uses a backend'),
    ('localisation including the models',
     {'gui/i18n/i18n.cpp': '#include "gui/models/app_settings.h"\n'}, {},
     'gui/i18n/i18n.cpp:1: includes "gui/models/app_settings.h": gui/i18n does not declare'),
    ('localisation declaring the models',
     {'gui/i18n/i18n.cpp': '#include "gui/models/app_settings.h"\n'}, {'gui/i18n': ['gui/models']},
     'include_graph.json: gui/i18n uses gui/models: a ground library never uses a models'),
    ('a view declaring the backend',
     {'gui/views/player/player.cpp': '#include "gui/backend/backend.h"\n'},
     {'gui/views/player': ['gui/backend']},
     'include_graph.json: gui/views/player uses gui/backend: a views library never uses a backend'),
    ('the widget kit declaring the backend',
     {'gui/widgets/knob.cpp': '#include "gui/backend/backend.h"\n'}, {'gui/widgets': ['gui/backend']},
     'include_graph.json: gui/widgets uses gui/backend: a widgets library never uses a backend'),
    ('a view declaring the frame read-back of the tests',
     {'gui/views/player/player.cpp': '#include "gui/testing/frame_dump.h"\n'},
     {'gui/views/player': ['gui/testing']},
     'include_graph.json: gui/views/player uses gui/testing: a views library never uses a testing'),
    ('a panel declaring another panel',
     {'gui/views/player/player.cpp': '#include "gui/views/results/results.h"\n'},
     {'gui/views/player': ['gui/views/results']},
     'include_graph.json: gui/views/player uses gui/views/results: a panel never uses another panel'),
    ('the core declaring a window library',
     {'core/lifecycle/ui.cpp': '#include "gui/style/theme.h"\n'}, {'core/lifecycle': ['gui/style']},
     'include_graph.json: core/lifecycle uses gui/style: the core uses only'),
    ('a declared use that nothing includes',
     {}, {'core/waveform': ['core/lifecycle']},
     'core/waveform: declares core/lifecycle, which none of its files includes'),
    ('the metadata probe including the ground floor',
     {'metadata-probe/reader.cpp': '#include "core/base/text.h"\n'}, {},
     'metadata-probe/reader.cpp:1: includes "core/base/text.h": the metadata probe includes nothing'),
    ('a source outside the declared folders',
     {'core/loose.cpp': '', 'gui/panels/list.cpp': ''}, {},
     'core/loose.cpp: source outside'),
    ('a gui/ library without a floor',
     {}, {'gui/panels': []},
     'include_graph.json: gui/panels is a gui/ library with no floor'),
    ('a project header included by a path up from the file',
     {'gui/backend/list.cpp': '#include "../../core/db/db.h"\n'}, {},
     'gui/backend/list.cpp:1: includes "../../core/db/db.h": a project header is included by its path'),
    ('a project header included one folder up',
     {'core/lifecycle/copy.cpp': '#include "../db/db.h"\n'}, {},
     'core/lifecycle/copy.cpp:1: includes "../db/db.h": a project header is included by its path'),
    ('a project header included through "./"',
     {'gui/app/shell.cpp': '#include "./gui/backend/backend.h"\n'}, {},
     'gui/app/shell.cpp:1: includes "./gui/backend/backend.h": a project header is included by its path'),
    ('a header beside the file included by its bare name',
     {'core/runtime/clock.cpp': '#include "runtime.h"\n'}, {},
     'core/runtime/clock.cpp:1: includes "runtime.h": a project header is included by its path'),
    ('a test including a header beside it by its bare name',
     {'tests/core/fixture.h': '#pragma once\n', 'tests/core/db_test.cpp': '#include "fixture.h"\n'}, {},
     'tests/core/db_test.cpp:1: includes "fixture.h": a project header is included by its path'),
    ('a view declaring the lifecycle',
     {'gui/views/player/player.cpp': '#include "core/lifecycle/lifecycle.h"\n'},
     {'gui/views/player': ['core/lifecycle']},
     'include_graph.json: gui/views/player uses core/lifecycle: a views library declares only'),
    ('a view declaring the database',
     {'gui/views/results/results.cpp': '#include "core/db/db.h"\n'},
     {'gui/views/results': ['core/db']},
     'include_graph.json: gui/views/results uses core/db: a views library declares only'),
    ('the audio stack reaching SQLite through a library it uses',
     {'core/waveform/cache.cpp': '#include "core/db/db.h"\n'}, {'core/waveform': ['core/db']},
     'include_graph.json: core/waveform reaches core/db -> core/sqlite: the audio stack links no SQLite'),
    ('the audio stack linking SQLite itself',
     {}, {}, 'include_graph.json: core/audio links SQLite::SQLite3: the audio stack links no SQLite',
     {'core/audio': ['SQLite::SQLite3']}),
]


def write_tree(root, graph, extra_files):
    """The clean tree of `graph` (a header per library including one of each use) and the
    planted files."""
    def write(rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    for folder, node in graph.items():
        base = folder.split('/')[-1]
        write(f'{folder}/{base}.h', '#pragma once\n' + ''.join(
            f'#include "{use}/{use.split("/")[-1]}.h"\n' for use in node['uses']))
    for rel, text in extra_files.items():
        write(rel, text)


def self_test():
    failures = []
    graph = {folder: {'kind': kind, 'uses': list(uses)}
             for folder, (kind, uses) in SELF_TEST_GRAPH.items()}
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, graph, {})
        found = check(root, graph)
        if found:
            failures.append('a clean tree was reported: ' + '; '.join(found))
    for what, files, added_uses, expected, *rest in PLANTS:
        added_links = rest[0] if rest else {}
        planted = json.loads(json.dumps(graph))
        for folder, uses in added_uses.items():
            planted.setdefault(folder, {'kind': 'library', 'uses': []})['uses'] += uses
        for folder, links in added_links.items():
            planted[folder]['links'] = planted[folder].get('links', []) + links
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, graph, files)
            found = check(root, planted)
        print(f'plant: {what}')
        for problem in found:
            print(f'  {problem}')
        if not any(p.startswith(expected) for p in found):
            failures.append(f'not caught: {what} (expected "{expected}...")')
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--graph')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        problems = self_test()
    else:
        if not args.root or not args.graph:
            parser.error('--root and --graph are needed to check a tree')
        try:
            graph = load_graph(args.graph)
        except (OSError, ValueError) as error:
            print(f'cannot read the library graph {args.graph}: {error} (configure the build first)')
            return 1
        problems = check(args.root, graph, os.path.basename(args.graph))
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} problem(s) against the declared library graph', file=sys.stderr)
        return 1
    print('include direction: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
