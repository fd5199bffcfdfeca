#!/usr/bin/python3
"""Checks that every interface text has its English and Japanese entry.

The texts collected:
- every string literal passed straight to a translating call in gui/ (translate, tf, tr
  and the other names in TRANSLATING_CALLS), whatever its script;
- every string literal of gui/ that holds a Chinese or Japanese character: the tables of
  source texts (menu entries, column names, message constants, tooltips handed to a
  helper that translates them) are literals like any other, and a Chinese literal drawn
  without translation is a fault this check finds too;
- every Chinese or Japanese literal of core/, platform/, plugin-host/ and ai-voice-service/:
  the errors and outcomes they return reach the window, which shows them in the interface
  language through translate_filled, and the texts they write for a user go through
  user_text::say;
- the texts composed at run time, listed in the [runtime] section of runtime_texts.txt;
- the licences page's texts of its table (resources/licences/third_party.json): the group
  titles and the rows' components, kinds and licences that hold a Chinese or Japanese
  character.
Literals that are never shown (patterns matched against other texts, stored values and
keys, protocol words a peer reads, language names) are listed in its [not shown] section,
each under a comment that gives the reason; a literal in a statement that writes a
diagnostic line is skipped without being listed.

Each text must be a member of resources/i18n/en.json and ja.json whose translation keeps
the text's "{}" placeholders. A context key ("关闭|switch") is a text like any other.

  check_table_coverage.py --root DIR           check the tree, name every miss
  check_table_coverage.py --root DIR --json    the misses as JSON (for translating them)
  check_table_coverage.py --self-test          show that the collector finds what it must
"""
import argparse
import json
import os
import re
import sys
import tempfile
import unicodedata

# Calls that translate their source text, given first or after one plain argument
# (hover_text(response, "…")).
TRANSLATING_CALLS = ('translate', 'tf', 'tr', 'hover_text', 'menu_notice', 'notice')
CALL_BEFORE = re.compile(r'\b(?:i18n::)?(?:' + '|'.join(TRANSLATING_CALLS) +
                         r')\s*\(\s*(?:[\w.]+(?:->\w+)*\s*,\s*)?$')
# Writers of diagnostic lines: a literal in a statement that calls one is a log line.
LOG_CALL = re.compile(r'\b(write_stderr|trace_log|log_line|log_event|write_log|trace)\s*\(')
# Chinese ideographs and Japanese kana: a literal holding one is a text for a reader.
READER_SCRIPT = re.compile(r'[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]')
SOURCE_SUFFIXES = ('.h', '.cpp')
PREFIX = re.compile(r'(?:u8|u|U|L)?(R"([^()\\ ]{0,16})\(|")')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'", '?': '?', 'a': '\a',
           'b': '\b', 'f': '\f', 'v': '\v'}


def needs_translation(text):
    """False for a text of placeholders and signs only ("✓ {}"): it reads alike everywhere."""
    return any(unicodedata.category(c).startswith('L') for c in text.replace('{}', ''))


def placeholders(text):
    return text.count('{}')


def read_escape(src, j, out):
    """Appends the escape at src[j] (the backslash) to out and returns the index after it."""
    e = src[j + 1]
    if e == 'x':
        m = re.match(r'[0-9a-fA-F]+', src[j + 2:])
        out.append(chr(int(m.group(0), 16)))
        return j + 2 + m.end()
    if e in 'uU':
        width = 4 if e == 'u' else 8
        out.append(chr(int(src[j + 2:j + 2 + width], 16)))
        return j + 2 + width
    if e in '1234567':
        m = re.match(r'[0-7]{1,3}', src[j + 1:])
        out.append(chr(int(m.group(0), 8)))
        return j + 1 + m.end()
    out.append(ESCAPES.get(e, e))
    return j + 2


def word_char(c):
    return c.isalnum() or c == '_'


def starts_character(src, i):
    """Whether the quote at src[i] opens a character literal (U'、' too), not a digit separator (1'000)."""
    if i == 0 or not word_char(src[i - 1]):
        return True
    for prefix in ('u8', 'u', 'U', 'L'):
        at = i - len(prefix)
        if at >= 0 and src[at:i] == prefix and (at == 0 or not word_char(src[at - 1])):
            return True
    return False


def tokens(src):
    """The string literals of a C++ source as [line, text, start, end], comments skipped."""
    found, i, n, line = [], 0, len(src), 1
    while i < n:
        c = src[i]
        if c == '\n':
            line += 1
            i += 1
        elif src.startswith('//', i):
            j = src.find('\n', i)
            i = n if j < 0 else j
        elif src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            line += src.count('\n', i, j)
            i = j
        elif c in 'uULR"' and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == '_')) and PREFIX.match(src, i):
            m = PREFIX.match(src, i)
            if m.group(2) is not None or m.group(1).startswith('R'):
                close = ')' + (m.group(2) or '') + '"'
                j = src.find(close, m.end())
                end = j + len(close)
                found.append([line, src[m.end():j], i, end])
            else:
                j, text = m.end(), []
                while src[j] != '"':
                    if src[j] == '\\':
                        j = read_escape(src, j, text)
                    else:
                        text.append(src[j])
                        j += 1
                end = j + 1
                found.append([line, ''.join(text), i, end])
            line += src.count('\n', i, end)
            i = end
        elif c == "'" and starts_character(src, i):
            j = i + 1
            while src[j] != "'":
                j += 2 if src[j] == '\\' else 1
            i = j + 1
        else:
            i += 1
    return found


BETWEEN = re.compile(r'(\s|//[^\n]*|/\*.*?\*/)*', re.S)


def literals(src):
    """The literals with adjacent ones joined, as the compiler joins them."""
    joined = []
    for t in tokens(src):
        if joined and BETWEEN.fullmatch(src, joined[-1][3], t[2]):
            joined[-1][1] += t[1]
            joined[-1][3] = t[3]
        else:
            joined.append(t)
    return joined


def statement_before(src, start):
    """The text of the statement a literal stands in, up to the literal."""
    at = max(src.rfind(';', 0, start), src.rfind('\n}', 0, start), src.rfind('{\n', 0, start))
    return src[at + 1:start]


def collect(src):
    """(line, text, why) of each text of a source to check; why says how it was found."""
    out = []
    for line, text, start, _ in literals(src):
        before = src[max(0, start - 80):start]
        if CALL_BEFORE.search(before):
            out.append((line, text, 'call'))
        elif READER_SCRIPT.search(text):
            if LOG_CALL.search(statement_before(src, start)):
                continue
            out.append((line, text, 'literal'))
    return out


def read_table_file(path):
    """The sections of runtime_texts.txt: name → list of entries (a text is a JSON string)."""
    sections, current, reason = {}, None, ''
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line.startswith('#'):
                reason = line[1:].strip()
                continue
            if not line:
                continue
            if line.startswith('[') and line.endswith(']'):
                current, reason = sections.setdefault(line[1:-1], []), ''
                continue
            if current is None:
                raise SystemExit(f'{path}:{number}: entry before any section')
            if line.startswith('"'):
                text, end = json.JSONDecoder().raw_decode(line)
                current.append((text, line[end:].strip() or reason, number))
            else:
                current.append((line, reason, number))
    return sections


# The window's sources: translated calls and Chinese literals.
WINDOW_TOP = 'gui'
# The sources below the window: every Chinese literal, whichever file holds it.
CORE_TOPS = ('core', 'platform', 'plugin-host', 'ai-voice-service')


LICENCE_TABLE = os.path.join('resources', 'licences', 'third_party.json')


def licence_texts(root):
    """(where, text) of the licences page's table that a reader of another language needs."""
    with open(os.path.join(root, LICENCE_TABLE), encoding='utf-8') as f:
        table = json.load(f)
    for group in table['groups']:
        for text in [group['title']] + [row.get(field, '') for row in group['rows']
                                        for field in ('component', 'kind', 'licence')]:
            if READER_SCRIPT.search(text):
                yield LICENCE_TABLE, text


def source_files(root, top):
    base = os.path.join(root, top)
    if os.path.isfile(base):
        yield top
        return
    for folder, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def check(root, table_file):
    tables = {}
    for code in ('en', 'ja'):
        with open(os.path.join(root, 'resources', 'i18n', code + '.json'), encoding='utf-8') as f:
            tables[code] = json.load(f)
    sections = read_table_file(table_file)
    if 'core' in sections:
        raise SystemExit(f'{table_file}: a [core] section: the core is read whole; a text it never shows '
                         'goes in [not shown] with its reason')
    for text, reason, number in sections.get('not shown', []):
        if not reason:
            raise SystemExit(f'{table_file}:{number}: {json.dumps(text, ensure_ascii=False)} is not shown '
                             'without a reason (a comment above it or after it)')
    not_shown = {text for text, _, _ in sections.get('not shown', [])}
    wanted = []  # (where, text)
    for top in (WINDOW_TOP,) + CORE_TOPS:
        for path in source_files(root, top):
            with open(os.path.join(root, path), encoding='utf-8') as f:
                for line, text, why in collect(f.read()):
                    if (top == WINDOW_TOP or why == 'literal') and text not in not_shown:
                        wanted.append((f'{path}:{line}', text))
    for text, _, number in sections.get('runtime', []):
        wanted.append((f'{os.path.basename(table_file)}:{number}', text))
    wanted.extend(licence_texts(root))
    misses, seen = [], set()
    for where, text in wanted:
        if text in seen or not needs_translation(text):
            continue
        seen.add(text)
        problems = []
        for code, table in tables.items():
            if text not in table:
                problems.append(f'no {code} entry')
            elif placeholders(table[text]) != placeholders(text):
                problems.append(f'{code} has {placeholders(table[text])} "{{}}" for {placeholders(text)}')
        if problems:
            misses.append({'where': where, 'text': text, 'problems': problems})
    return misses, len(seen)


SELF_TEST_SOURCE = r'''
// "注释里的字" is not a literal
/* "块注释" neither */
void f() {
  auto a = i18n::translate("关闭标签");
  auto b = i18n::tf("已导入 {} 个"
                    "文件", {n});   // joined
  auto c = tr("Loop");                // a Latin source text passed to a translating call
  constexpr std::string_view kItems[] = {"收藏到", "删除数据(不删除文件)"};
  hover_text(r, "纵向\u7f29放");
  dlc::write_stderr(fmt::format("[Quillmar][gui] 打开失败：{}", e));
  auto d = std::string("plain ascii");
  char q = '"';
  auto e = R"x(原始"字符串)x";
  auto g = translate("关闭|switch");
  bool sep = n == 1'000 || c == u8'x' || c == U'、';  // a digit separator, then prefixed characters
  auto h = "分隔之后";
}
'''
SELF_TEST_WANTED = [
    ('关闭标签', 'call'), ('已导入 {} 个文件', 'call'), ('Loop', 'call'), ('收藏到', 'literal'),
    ('删除数据(不删除文件)', 'literal'), ('纵向缩放', 'call'), ('原始"字符串', 'literal'),
    ('关闭|switch', 'call'), ('分隔之后', 'literal'),
]


def self_test():
    got = [(text, why) for _, text, why in collect(SELF_TEST_SOURCE)]
    if got != SELF_TEST_WANTED:
        print('collector found', got, '\nwanted', SELF_TEST_WANTED)
        return 1
    with tempfile.TemporaryDirectory() as root:
        for folder in ('gui', os.path.join('core', 'audio'), 'platform', os.path.join('resources', 'i18n'),
                       os.path.join('resources', 'licences')):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, 'gui', 'a.cpp'), 'w', encoding='utf-8') as f:
            f.write('auto a = translate("有"); auto b = tf("缺 {}", {x}); auto c = tf("少 {}", {x}); auto d = "日志键";\n')
        # Any core file is read, with no list naming it; a log line and a Latin call are not texts there.
        with open(os.path.join(root, 'core', 'audio', 'new_file.cpp'), 'w', encoding='utf-8') as f:
            f.write('return err(fill("新的核心文本：{}", {e}));\nlog::write_stderr(fmt::format("核心日志 {}", e));\n'
                    'auto k = translate("Latin key");\n')
        with open(os.path.join(root, 'platform', 'p.h'), 'w', encoding='utf-8') as f:
            f.write('constexpr auto kFailed = "有";\n')
        tables = {'en': {'有': 'Yes', '少 {}': 'Few', '运行时': 'Runtime'},
                  'ja': {'有': 'あり', '少 {}': '少 {}', '运行时': '実行時'}}
        for code, table in tables.items():
            with open(os.path.join(root, 'resources', 'i18n', code + '.json'), 'w', encoding='utf-8') as f:
                json.dump(table, f, ensure_ascii=False)
        # The licences page's table: its Chinese texts, not its Latin names.
        with open(os.path.join(root, LICENCE_TABLE), 'w', encoding='utf-8') as f:
            json.dump({'groups': [{'title': '有', 'rows': [{'component': 'SQLite', 'kind': '数据库种类',
                                                           'licence': 'Public Domain'}]}]}, f, ensure_ascii=False)
        table_file = os.path.join(root, 'runtime_texts.txt')
        with open(table_file, 'w', encoding='utf-8') as f:
            f.write('[runtime]\n"运行时"\n"拼出来的"\n[not shown]\n"日志键"  a stored key\n')
        misses, _ = check(root, table_file)
        got = [(m['text'], m['problems']) for m in misses]
        wanted = [('缺 {}', ['no en entry', 'no ja entry']), ('少 {}', ['en has 0 "{}" for 1']),
                  ('新的核心文本：{}', ['no en entry', 'no ja entry']), ('拼出来的', ['no en entry', 'no ja entry']),
                  ('数据库种类', ['no en entry', 'no ja entry'])]
        if got != wanted:
            print('check found', got, '\nwanted', wanted)
            return 1
        # A list of core files to read, or a text left out without its reason, is refused.
        for refused in ('[core]\ncore/audio\n', '[not shown]\n"日志键"\n'):
            with open(table_file, 'w', encoding='utf-8') as f:
                f.write(refused)
            try:
                check(root, table_file)
            except SystemExit:
                continue
            print('check accepted', repr(refused))
            return 1
    print('self-test: the collector finds every planted text and miss')
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--table', help='the reviewed table (default tests/i18n/runtime_texts.txt)')
    parser.add_argument('--json', action='store_true')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    table_file = args.table or os.path.join(args.root, 'tests', 'i18n', 'runtime_texts.txt')
    misses, total = check(args.root, table_file)
    if args.json:
        json.dump(misses, sys.stdout, ensure_ascii=False, indent=1)
        return 0
    for m in misses:
        print(f'{m["where"]}: {json.dumps(m["text"], ensure_ascii=False)}: {", ".join(m["problems"])}')
    print(f'{len(misses)} of {total} interface texts lack a translation', file=sys.stderr)
    return 1 if misses else 0


if __name__ == '__main__':
    sys.exit(main())
