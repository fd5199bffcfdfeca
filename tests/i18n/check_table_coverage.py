#!/usr/bin/python3
"""Checks that every interface text has its English and Japanese entry.

The texts collected:
- every string literal passed straight to a translating call in gui/ (translate, tf, tr
  and the other names in TRANSLATING_CALLS), whatever its script;
- every text of an error, in any of the five trees (gui/, core/, platform/, plugin-host/,
  ai-voice-service/) and whatever its script: what is passed to err(), std::unexpected(),
  a thrown exception or the voice service's error_body() (its message; the code before it
  is a token the window maps itself). Such an error reaches the window, which shows it in
  the interface language through translate_filled. Each argument is read as the sentence
  it makes: a chain of pieces joined by "+" is one sentence with "{}" where a piece is not
  a literal ("failed to open " + path → "failed to open {}"), as fmt::format and fill
  patterns are; the literals of calls inside it are the parts it is filled with and are
  texts too, except a single word there (a field, a type or an engine named) and the
  arguments of a lookup (find, value, starts_with, ...) or of a comparison;
- the sentences a helper of a file makes where its result is handed into an error
  (err(csv_parse_error(path, e)) and the helper's "failed to parse csv file {}: {}"): each
  return of the helper read as an error's argument, if it holds two words in a row;
- the labels of the window models' tables of rows (gui/models: a constexpr table whose row
  is a struct of the models, the literal at a member named *label, *title, *caption,
  *heading or *tooltip), whatever their script; a one-letter label ("N") aside;
- the voice service's answers filled at run time: a fmt::format or fill pattern it returns,
  what it sets as a message and what it pushes onto a model's missing list;
- every string literal of gui/ that holds a Chinese or Japanese character: the tables of
  source texts (menu entries, column names, message constants, tooltips handed to a
  helper that translates them) are literals like any other, and a Chinese literal drawn
  without translation is a fault this check finds too;
- every Chinese or Japanese literal of core/, platform/, plugin-host/ and ai-voice-service/:
  the outcomes they return reach the window, and the texts they write for a user go
  through user_text::say;
- the Python workers' texts (resources/ai/*.py, which the window shows from their events):
  every literal of theirs in a reader's script, and the texts they send (a "message="
  argument, an error() or a raised exception's text, in any script, an f-string's
  fields read as "{}"); docstrings and log lines aside;
- a suffix a core text gets at run time: a literal that starts with a clause's separator
  ("; " and two words after it) joined with "+" after another piece, read as "{}" then the sentence it
  adds ("; sidecar exited with {}" → "{}; sidecar exited with {}");
- the words of ours the core fills into sentences or hands up as a state: the values of its
  constants named *_KIND or *_BACKEND_* ("passthrough"), each under its "|word" context
  ("passthrough|word"), as translate_word and translate_filled look them up;
- the texts composed at run time, listed in the [runtime] section of runtime_texts.txt;
- the licences page's texts of its table (resources/licences/third_party.json): the group
  titles and the rows' components, kinds and licences that hold a Chinese or Japanese
  character.
It also refuses, in gui/, a failure's text (an ".error()") filled into a translated
sentence without translate_filled, and a core state's word (a ".backend", ".kind",
".processing_backend") filled in without translate_word: the window's sentence would be
said and the core's words inside it left as they were written.
Literals that are never shown (patterns matched against other texts, stored values and
keys, protocol words a peer reads, language names) are listed in its [not shown] section,
each under a comment that gives the reason; a literal in a statement that writes a
diagnostic line is skipped without being listed, and so is the test tooling under a
"testing" folder (frame dumps and screenshots a test asks for).

Each text must be a member of resources/i18n/en.json and ja.json whose translation keeps
the text's "{}" placeholders, and a text of the window's or the core's Chinese sources whose
English entry counts ("{} sounds") must have its "|one" form in both (the window fills it
when the count is 1), or, counting several things, a "|one:N,…" form in both for each set of
its counts that may read 1, named by their places among its "{}"; an English form for a
count of 1 must read otherwise than its plain text right after each count it names, and only
there (no "1 … {}s" is left); a "{}" before a plural that names something is listed in the [not
counted] section with its reason; an error's text holds no other placeholder ("{:.2f}"), since
the window reads its values back through "{}". A context key ("关闭|switch") is a text
like any other.

  check_table_coverage.py --root DIR           check the tree, name every miss
  check_table_coverage.py --root DIR --json    the misses as JSON (for translating them)
  check_table_coverage.py --self-test          show that the collector finds what it must
"""
import argparse
import itertools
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


# A fmt placeholder with an index or a format ("{0}", "{:.2f}").
FORMAT_SPEC = re.compile(r'\{[^{}]+\}')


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


# Calls whose arguments are an error's text, which the window shows: a failure returned
# (err, std::unexpected), thrown, or answered over HTTP (the voice service's error_body,
# whose first argument is the code the window maps itself).
ERROR_CALL = re.compile(r'(?<![\w.>:])(?:std::)?(err|unexpected|error_body)\s*\(|\bthrow\s+[\w:]+\s*[({]')
ERROR_CALL_SKIPPED_ARGS = {'error_body': 1}
# Calls that look a literal up rather than say it (a field name, a prefix matched): their
# arguments are never texts.
LOOKUP_CALL = re.compile(r'(?:\.|->|\b)(find|rfind|at|value|contains|count|starts_with|ends_with|'
                         r'text_at|json_text|string_at|text_of|get_string|field|member)\s*$')
OPENERS, CLOSERS = '([{', ')]}'
# A named error text of a record (".read_error = "failed to read {}: {}"").
ERROR_MEMBER_BEFORE = re.compile(r'\.\w*error\w*\s*=\s*$')


def skip_quoted(src, i):
    """The index after the string or character literal starting at src[i]."""
    m = PREFIX.match(src, i)
    if m and (m.group(2) is not None or m.group(1).startswith('R')):
        return src.find(')' + (m.group(2) or '') + '"', m.end()) + len(m.group(2) or '') + 2
    q = src[i] if src[i] in '"\'' else '"'
    j = src.index(q, i) + 1
    while src[j] != q:
        j += 2 if src[j] == '\\' else 1
    return j + 1


def quote_at(src, i):
    """Whether a string or character literal starts at src[i]."""
    c = src[i]
    if c == '"':
        return True
    if c == "'":
        return starts_character(src, i)
    return c in 'uULR' and (i == 0 or not word_char(src[i - 1])) and PREFIX.match(src, i) is not None


def closing(src, i):
    """The index of the bracket closing the one at src[i]."""
    depth, j = 0, i
    while j < len(src):
        c = src[j]
        if quote_at(src, j):
            j = skip_quoted(src, j)
            continue
        if src.startswith('//', j):
            j = src.find('\n', j)
            continue
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
            if depth == 0:
                return j
        j += 1
    return len(src) - 1


def split_top(src, start, end, separators):
    """Pieces of src[start:end] between top-level separators (a regular expression)."""
    pieces, at, j, depth = [], start, start, 0
    sep = re.compile(separators)
    while j < end:
        c = src[j]
        if quote_at(src, j):
            j = skip_quoted(src, j)
            continue
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
        elif depth == 0:
            m = sep.match(src, j)
            if m and m.end() <= end:
                pieces.append((at, j, m.group(0)))
                at = j = m.end()
                continue
        j += 1
    pieces.append((at, end, None))
    return pieces


# A literal wrapped into a string type is the literal.
WRAPPED = re.compile(r'\s*(?:std::)?(?:string|string_view)\s*[({]\s*$')


# A text piece is at most this many sentences (each condition of literals doubles them).
MOST_ALTERNATIVES = 16


def operand_texts(src, x, y, by_start, constants):
    """The sentences a piece of a "+" chain can be ("literal", std::string("literal"), a
    named constant of the file, a condition between such pieces) and the literals it is
    made of; none when it is not such a piece."""
    piece = src[x:y].strip()
    lits = [t for t in by_start if x <= t[2] and t[3] <= y]
    if len(lits) == 1 and piece == src[lits[0][2]:lits[0][3]]:
        return [lits[0][1]], [lits[0][2]]
    if len(lits) == 1 and WRAPPED.fullmatch(src[x:lits[0][2]]) and re.fullmatch(r'\s*[)}]\s*', src[lits[0][3]:y]):
        return [lits[0][1]], [lits[0][2]]
    named = re.fullmatch(r'(?:(?:std::)?(?:string|string_view)\s*[({]\s*)?(\w+)\s*[)}]?', piece)
    if named and named.group(1) in constants and not lits:
        return [constants[named.group(1)]], []
    if piece.startswith('(') and closing(src, src.index('(', x)) == src.rindex(')', x, y):
        inner_x, inner_y = src.index('(', x) + 1, src.rindex(')', x, y)
        branches = split_top(src, inner_x, inner_y, r'\?|(?<!:):(?!:)')
        if len(branches) == 3 and branches[0][2] == '?':
            first = operand_texts(src, branches[1][0], branches[1][1], by_start, constants)
            second = operand_texts(src, branches[2][0], branches[2][1], by_start, constants)
            if first and second:
                return first[0] + second[0], first[1] + second[1]
        return operand_texts(src, inner_x, inner_y, by_start, constants)
    return None


def error_texts(src, start, end, by_start, out, constants, nested=False):
    """Collects the texts of the expression src[start:end] into out as (start, text, parts): each
    argument is read as the sentence it makes, a chain of pieces joined by "+" read as one
    sentence with "{}" where a piece is not a text; the literals of calls inside it are
    texts too (the parts a sentence is filled with), except those of a lookup and single
    words there: a word filled into a sentence is a name (a field, a type, an engine)."""
    for a, b, _ in split_top(src, start, end, r',(?!=)'):
        ops = split_top(src, a, b, r'\+(?![+=])')
        sentences, parts, said = [''], [], False
        for x, y, _ in ops:
            texts = operand_texts(src, x, y, by_start, constants)
            if texts is not None:
                said = True
                parts.extend(texts[1])
                sentences = [s + t for s in sentences for t in texts[0]][:MOST_ALTERNATIVES]
                continue
            sentences = [s if s.endswith('{}') else s + '{}' for s in sentences]
            inner_texts(src, x, y, by_start, out, constants, nested)
        if not said:
            continue
        at = min(parts) if parts else a
        for text in sentences:
            if nested and len(ops) == 1 and not re.search(r'\s', text) and not READER_SCRIPT.search(text):
                text = None
            out.append((at, text, parts))


def inner_texts(src, x, y, by_start, out, constants, nested):
    """The texts of the calls and conditions inside a piece that is not a text."""
    # A condition's branches are texts, its test is not.
    parts = split_top(src, x, y, r'\?|(?<!:):(?!:)')
    if len(parts) == 3 and parts[0][2] == '?':
        error_texts(src, parts[1][0], parts[1][1], by_start, out, constants, nested)
        error_texts(src, parts[2][0], parts[2][1], by_start, out, constants, nested)
        return
    j = x
    while j < y:
        if quote_at(src, j):
            j = skip_quoted(src, j)
            continue
        if src[j] in '({':
            close = closing(src, j)
            before = src[x:j]
            if not LOOKUP_CALL.search(before) and not re.search(r'[=!]=\s*$', before):
                # A call's arguments are the parts a sentence is filled with; a bracket
                # that only groups is the sentence itself.
                call = re.search(r'[\w>\]]\s*$', before)
                error_texts(src, j + 1, close, by_start, out, constants, nested=nested or bool(call))
            j = close + 1
            continue
        j += 1


# A named text of the file: "constexpr std::string_view kPrefix = "...";" and the like.
CONSTANT_BEFORE = re.compile(r'\b(?:constexpr|const)\s+(?:std::string_view|std::string|char|auto|const\s+char)'
                             r'\s*\*?\s*(\w+)\s*(?:\[\])?\s*=\s*$')


def named_constants(src, lits):
    found = {}
    for _, text, start, end in lits:
        m = CONSTANT_BEFORE.search(src[max(0, start - 120):start])
        if m and re.match(r'\s*;', src[end:]):
            found[m.group(1)] = text
    return found


def error_call_texts(src, lits, constants):
    """(start, text, parts) of every text an error-making call says: where its first literal
    starts, the sentence, and where each literal it is made of starts."""
    out = []
    for m in ERROR_CALL.finditer(src):
        open_at = m.end() - 1
        close = closing(src, open_at)
        start = open_at + 1
        skip = ERROR_CALL_SKIPPED_ARGS.get(m.group(1) or '', 0)
        if skip:
            args = split_top(src, start, close, r',')
            if len(args) <= skip:
                continue
            start = args[skip][0]
        inside = [t for t in lits if start <= t[2] and t[3] <= close]
        if inside or constants:
            error_texts(src, start, close, inside, out, constants)
    return out


# A function of the file that makes a text: its name, and where its body opens.
TEXT_HELPER = re.compile(r'\b(?:std::string|std::string_view|auto)\s+(\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)'
                         r'\s*(?:const\s*)?(?:->\s*[\w:<>]+\s*)?\{')
RETURN = re.compile(r'\breturn\b')


def helper_sentence_texts(src, lits, constants):
    """(start, text, parts) of the sentences a helper of the file makes where what it makes is
    handed into an error (err(csv_parse_error(path, e)) and the helper's "failed to parse csv
    file {}: {}"): each of its returns read as an error's argument is, a single word there
    being a name."""
    helpers = {}
    for m in TEXT_HELPER.finditer(src):
        body_open = m.end() - 1
        helpers.setdefault(m.group(1), (body_open, closing(src, body_open)))
    if not helpers:
        return []
    called = set()
    for m in ERROR_CALL.finditer(src):
        open_at = m.end() - 1
        inside = src[open_at:closing(src, open_at)]
        called.update(name for name in re.findall(r'\b(\w+)\s*\(', inside) if name in helpers)
    out = []
    for name in sorted(called):
        body_open, body_close = helpers[name]
        for r in RETURN.finditer(src, body_open, body_close):
            end = statement_end(src, r.end(), body_close)
            inside = [t for t in lits if r.end() <= t[2] and t[3] <= end]
            if inside:
                made = []
                error_texts(src, r.end(), end, inside, made, constants, nested=True)
                out.extend((at, text if text is None or SENTENCE.search(text) else None, parts)
                           for at, text, parts in made)
    return out


# Two words in a row: a helper's text that is a sentence, not a value with its unit ("{:.1f} MB").
SENTENCE = re.compile(r'[^\W\d_]{2,}[\s-]+[^\W\d_]{2,}')


def statement_end(src, start, limit):
    """The index of the ";" ending the statement that runs from start, brackets skipped."""
    for a, b, sep in split_top(src, start, limit, ';'):
        return b
    return limit


# The voice service's answers filled at run time: a sentence returned as its refusal or set as a
# model's message ("生成文本不能超过 {} 个字符", "{} 已就绪，可以直接生成。") and what fills them
# (the parts a model lacks), said in the client's language through the same tables.
SERVICE_ANSWER = re.compile(r'\breturn\s+(?=(?:fmt::format|(?:user_text::)?fill)\s*\()|'
                            r'(?:\.|->|\b)message\s*=(?!=)\s*|\bmissing\s*\.\s*push_back\s*\(')


def service_answer_texts(src, lits, constants):
    out = []
    for m in SERVICE_ANSWER.finditer(src):
        start = m.end()
        end = closing(src, start - 1) if src[start - 1] == '(' else statement_end(src, start, len(src))
        inside = [t for t in lits if start <= t[2] and t[3] <= end]
        if inside:
            error_texts(src, start, end, inside, out, constants, nested=src[start - 1] != '(')
    return out


# A model's table of rows (constexpr std::array<Row, N> kRows{{{"EQ", {...}}, ...}}): the
# members that a view shows as they are named here, whatever their script.
LABEL_MEMBER = re.compile(r'(?:\w+_)?(?:label|title|caption|heading|tooltip)')
STRUCT = re.compile(r'\bstruct\s+(\w+)\s*(?:final\s*)?\{')
ROW_TABLE = re.compile(r'\bconstexpr\s+(?:std::array\s*<\s*([\w:]+)\s*,[^;>]*>|([\w:]+))\s+\w+\s*(?:\[\w*\])?\s*=?\s*\{')


def struct_members(src):
    """Struct name → the names of its data members in order, of every struct of a source."""
    found = {}
    for m in STRUCT.finditer(src):
        body_open = m.end() - 1
        members = []
        for a, b, _ in split_top(src, body_open + 1, closing(src, body_open), ';'):
            declaration = re.sub(r'//[^\n]*|/\*.*?\*/', '', src[a:b], flags=re.S).strip()
            if not declaration or '(' in declaration.split('=')[0].split('{')[0] or \
                    re.match(r'(?:static|using|friend|struct|enum|template|public|private)\b', declaration):
                continue
            head = re.split(r'[={]', declaration, maxsplit=1)[0].strip()
            name = re.search(r'(\w+)\s*(?:\[[^\]]*\])?$', head)
            if name:
                members.append(name.group(1))
        found[m.group(1)] = members
    return found


def label_table_texts(src, lits, structs):
    """(start, text) of each literal a table of rows holds as a row's label: the table's row
    type is a struct of the models, and the literal stands at one of its label members."""
    out = []
    for m in ROW_TABLE.finditer(src):
        row_type = (m.group(1) or m.group(2)).split('::')[-1]
        if row_type not in structs:
            continue
        members = structs[row_type]
        table_open = m.end() - 1
        table_close = closing(src, table_open)
        inner_open = table_open
        # std::array's aggregate: its rows sit in a second pair of braces.
        second = re.match(r'\s*\{', src[table_open + 1:])
        if m.group(1) and second:
            inner_open = table_open + 1 + second.end() - 1
            table_close = closing(src, inner_open)
        for a, b, _ in split_top(src, inner_open + 1, table_close, ','):
            row = src[a:b].strip()
            if not row.startswith('{'):
                continue
            row_open = src.index('{', a)
            for place, (x, y, _) in enumerate(split_top(src, row_open + 1, closing(src, row_open), ',')):
                named = re.match(r'\s*\.(\w+)\s*=', src[x:y])
                member = named.group(1) if named else (members[place] if place < len(members) else '')
                if not LABEL_MEMBER.fullmatch(member):
                    continue
                piece = [t for t in lits if x <= t[2] and t[3] <= y]
                # A one-letter label ("N", "X") names a value as a formula does, alike everywhere.
                if len(piece) == 1 and len(piece[0][1].strip()) > 1 and re.fullmatch(r'\s*(?:\.\w+\s*=\s*)?', src[x:piece[0][2]]) and \
                        not src[piece[0][3]:y].strip():
                    out.append((piece[0][2], piece[0][1]))
    return out


def line_of(src, at):
    return src.count('\n', 0, at) + 1


def collect(src, core=True, service=False, structs=None):
    """(line, text, why) of each text of a source to check; why says how it was found:
    'call' (passed to a translating call), 'error' (an error's text) or 'literal' (a
    literal in the script of a reader)."""
    found = []  # (where, text, why)
    lits = literals(src)
    constants = named_constants(src, lits)
    taken = set()
    made = error_call_texts(src, lits, constants) + helper_sentence_texts(src, lits, constants)
    if service:
        made += service_answer_texts(src, lits, constants)
    for start, text, parts in made:
        taken.update(parts)
        if text is not None and not LOG_CALL.search(statement_before(src, start)):
            found.append((start, text, 'error'))
    for line, text, start, _ in lits:
        before = src[max(0, start - 80):start]
        if CALL_BEFORE.search(before):
            found.append((start, text, 'call'))
        elif start in taken:
            continue  # a part of an error's sentence, checked as that sentence
        elif ERROR_MEMBER_BEFORE.search(before):
            found.append((start, text, 'error'))
        elif READER_SCRIPT.search(text):
            if LOG_CALL.search(statement_before(src, start)):
                continue
            found.append((start, text, 'literal'))
    found.extend((start, text, 'label') for start, text in label_table_texts(src, lits, structs or {})
                 if start not in taken)
    found.extend((start, text, 'suffix') for start, text in suffix_texts(src, lits))
    if core:
        found.extend((start, text, 'word') for start, text in word_texts(src, lits))
    found.sort(key=lambda f: f[0])
    return [(line_of(src, start), text, why) for start, text, why in found]


# A suffix a text gets at run time: a literal that starts with a separator, joined by "+".
SUFFIX_BEFORE = re.compile(r'\+\s*$')
SUFFIX_TEXT = re.compile(r'^(?:; |；)\s*[^\W\d_]+\s+[^\W\d_]+')


def suffix_texts(src, lits):
    """(start, text) of each literal that is another text's tail, joined by "+" to what
    it fills in or to what it follows: "{}" for the text it is added to, and for what
    follows it."""
    out = []
    for _, text, start, end in lits:
        if not SUFFIX_TEXT.match(text) or not needs_translation(text) or LOG_CALL.search(statement_before(src, start)):
            continue
        follows = re.match(r'\s*\+', src[end:end + 40]) is not None
        if not follows and not SUFFIX_BEFORE.search(src[max(0, start - 40):start]):
            continue
        out.append((start, '{}' + text + ('{}' if follows else '')))
    return out


# A word of ours: a core constant whose name says it is a kind or a state's backend.
WORD_CONSTANT = re.compile(r'\b(?:inline\s+)?constexpr\s+(?:std::string_view|const\s+char\s*\*|auto)\s+'
                           r'(\w*(?:_KIND|_BACKEND_\w+))\s*=\s*$')
WORD_CONTEXT = '|word'


def word_texts(src, lits):
    """(start, "word|word") of each word constant of the core."""
    out = []
    for _, text, start, end in lits:
        if WORD_CONSTANT.search(src[max(0, start - 160):start]) and re.match(r'\s*;', src[end:]) and text:
            out.append((start, text + WORD_CONTEXT))
    return out


# Python workers: what they say, whatever their script, and what they send.
PY_TOP = os.path.join('resources', 'ai')
PY_LOG_CALL = re.compile(r'\b(?:log_\w+|logger\.\w+|logging\.\w+|print|perf)\s*\(')
PY_SENT_BEFORE = re.compile(r'(?:\bmessage\s*=|\berror\s*\(|\braise\s+[\w.]+\s*\(|\bfail\w*\s*\()\s*$')


def py_literal(token):
    """The text of a Python string token, an f-string's fields as "{}"; none for bytes."""
    import ast
    s = token
    prefix = re.match(r'[rRbBuUfF]*', s).group(0)
    if 'b' in prefix.lower():
        return None
    body = s[len(prefix):]
    if 'f' in prefix.lower():
        quote = body[:3] if body[:3] in ('"""', "'''") else body[0]
        inner = body[len(quote):-len(quote)].replace('{{', '\0').replace('}}', '\1')
        inner = re.sub(r'\{[^{}]*\}', '{}', inner).replace('\0', '{{').replace('\1', '}}')
        body = quote + inner + quote
        prefix = prefix.lower().replace('f', '')
    try:
        text = ast.literal_eval(prefix + body)
    except (ValueError, SyntaxError):
        return None
    return text.replace('{{', '{').replace('}}', '}') if isinstance(text, str) else None


def collect_python(src):
    """(line, text, why) of a Python worker's texts: 'literal' (a reader's script) or
    'sent' (a message it sends or a failure it raises); adjacent literals joined."""
    import io
    import tokenize
    toks = [t for t in tokenize.generate_tokens(io.StringIO(src).readline) if t.type not in (tokenize.NL, tokenize.COMMENT)]
    lines = src.split('\n')
    found, i = [], 0
    while i < len(toks):
        t = toks[i]
        if t.type != tokenize.STRING:
            i += 1
            continue
        j, parts = i, []
        while j < len(toks) and toks[j].type == tokenize.STRING:
            parts.append(py_literal(toks[j].string))
            j += 1
        before = toks[i - 1] if i > 0 else None
        after = toks[j] if j < len(toks) else None
        statement = before is None or before.type in (tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT)
        docstring = statement and (after is None or after.type == tokenize.NEWLINE)
        i = j
        if docstring or any(p is None for p in parts):
            continue
        text = ''.join(parts)
        # The call the literal stands in: the text of its line and the lines it continues.
        row = t.start[0] - 1
        context = lines[row][:t.start[1]]
        while row > 0 and context.count('(') <= context.count(')') and not re.search(r'[=(,]\s*$', context):
            row -= 1
            context = lines[row] + context
        if PY_LOG_CALL.search(context):
            continue
        if READER_SCRIPT.search(text):
            found.append((t.start[0], text, 'literal'))
        elif PY_SENT_BEFORE.search(context.rstrip()) and needs_translation(text):
            found.append((t.start[0], text, 'sent'))
    return found


def py_files(root):
    base = os.path.join(root, PY_TOP)
    if not os.path.isdir(base):
        return
    for name in sorted(os.listdir(base)):
        if name.endswith('.py'):
            yield os.path.join(PY_TOP, name)


# A core state's word filled into a window's sentence without being said.
STATE_WORD = re.compile(r'(?:\.|->)(?:backend|processing_backend|kind|mode)\b(?!\s*\()')
WORD_SAID_BEFORE = re.compile(r'translate_word\s*\(\s*[\w.>*\-]*$')


def unsaid_words(src):
    """(line, the call's text) of each core state's word passed to tf without translate_word."""
    found = []
    for m in re.finditer(r'\b(?:i18n::)?tf\s*\(', src):
        open_at = m.end() - 1
        close = closing(src, open_at)
        call = src[open_at:close]
        for e in STATE_WORD.finditer(call):
            # Only a value filled in as it is: one inside another call is that call's.
            head = re.sub(r'[\w.\->\[\]*]*$', '', call[:e.start()]).rstrip()
            if head.endswith(('{', ',')) and not WORD_SAID_BEFORE.search(call[:e.start()]):
                found.append((line_of(src, open_at + e.start()), ' '.join(src[m.start():close + 1].split())))
    return found


# A failure's text (a Result's error) put into a sentence of the window: it is a core or
# platform text, said in the interface language only through translate_filled.
FAILURE_VALUE = re.compile(r'(?:\.|->)error\(\)')
SAID_BEFORE = re.compile(r'translate(?:_filled)?\s*\(\s*[\w.>*\-]*(?:\(\))?\s*$')


def unsaid_failures(src):
    """(line, the call's text) of each failure's text passed to a translating call (tf)
    without translate_filled: its words would stay in the language they were written in."""
    found = []
    for m in re.finditer(r'\b(?:i18n::)?tf\s*\(', src):
        open_at = m.end() - 1
        close = closing(src, open_at)
        call = src[open_at:close]
        for e in FAILURE_VALUE.finditer(call):
            if not SAID_BEFORE.search(call[:e.start()]):
                found.append((line_of(src, open_at + e.start()), ' '.join(src[m.start():close + 1].split())))
    return found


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
# The window's models, whose tables of rows name what the views show.
MODELS_TOP = os.path.join('gui', 'models')
# The voice service, whose answers a client shows.
SERVICE_TOP = 'ai-voice-service'


# Test tooling: what it writes is read by the tests that ask for it.
TOOLING_FOLDER = 'testing'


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
        dirs[:] = sorted(d for d in dirs if d != TOOLING_FOLDER)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


# A count followed by its noun in the plural ("{} sounds", "{} sound records"), not a rate
# ("{} items/s"), or by a verb that agrees with it ("{} were not processed"): the English
# entry of a window text that counts must have the forms the window takes when a count is 1.
COUNTED = re.compile(r'\{\} (?:[a-z-]+ )?(?!is\b|was\b|has\b|does\b|its\b|this\b|as\b|always\b|plus\b)'
                     r'[a-z-]+s\b(?!/)|\{\} (?:were|are|have|remain)\b')
ONE_SUFFIX = '|one'
# A text with several counts names a form for each set of them that reads 1, by their places
# among its "{}" ("|one:2,3": the second and the third).
ONES_SUFFIX = '|one:'


def counted_places(text):
    """The places (from 1) of the "{}" of an English text that count in the plural."""
    places, at, place = [], text.find('{}'), 1
    while at >= 0:
        if COUNTED.match(text, at):
            places.append(place)
        at, place = text.find('{}', at + 2), place + 1
    return places


def ones_key(text, places):
    return text + ONES_SUFFIX + ','.join(str(p) for p in places)


def forms_wanted(text, places):
    """The keys of the forms a text counting at `places` needs: "|one" for one count, one
    "|one:…" for each set of several."""
    if len(places) == 1:
        return [text + ONE_SUFFIX]
    wanted = []
    for size in range(1, len(places) + 1):
        wanted.extend(ones_key(text, list(chosen)) for chosen in itertools.combinations(places, size))
    return wanted


def counted_without_one_form(text, tables):
    if ONE_SUFFIX in text or text not in tables['en']:
        return []
    places = counted_places(tables['en'][text])
    problems = []
    for key in forms_wanted(text, places):
        # One count may be named by its place too, as the forms of a text whose other value
        # agrees with it are ("Of the {} file found, {} was not processed").
        if len(places) == 1 and all(ones_key(text, places) in tables[code] for code in ('en', 'ja')):
            continue
        form = key[len(text):]
        problems.extend(f'counted without its {code} "{form}" form' for code in ('en', 'ja') if key not in tables[code])
    return problems


def plural_left_in_forms(english):
    """The English forms for a count of 1 that still read as if it were many: each must
    differ from the plain text right after every "{}" it names, and only there ("|one" names
    the one place its plain text counts at)."""
    problems = []
    for key, form in english.items():
        if key.endswith(ONE_SUFFIX):
            plain = key[:-len(ONE_SUFFIX)]
            named = counted_places(english.get(plain, ''))
            if len(named) > 1:
                problems.append((key, f'a text with {len(named)} counts names each count\'s form ("{ONES_SUFFIX}N")'))
                continue
        elif ONES_SUFFIX in key:
            plain, _, places = key.rpartition(ONES_SUFFIX)
            if not re.fullmatch(r'[1-9][0-9]*(,[1-9][0-9]*)*', places):
                continue
            named = [int(p) for p in places.split(',')]
        else:
            continue
        if plain not in english:
            problems.append((key, 'a form of no text'))
            continue
        plain_parts, form_parts = english[plain].split('{}'), form.split('{}')
        if len(plain_parts) != len(form_parts):
            continue  # the placeholder count is checked with the text's own entry
        wrong = [place for place in range(1, len(plain_parts))
                 if (place in named) != (plain_parts[place] != form_parts[place])]
        if wrong:
            problems.append((key, 'reads for a count of 1 as the plain text does after "{}" no. ' +
                             ', '.join(str(p) for p in wrong)))
    return problems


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
    # Texts whose "{}" before a plural is a name, not a count ("the {} generation process").
    for text, reason, number in sections.get('not counted', []):
        if not reason:
            raise SystemExit(f'{table_file}:{number}: {json.dumps(text, ensure_ascii=False)} is not counted '
                             'without a reason (a comment above it or after it)')
    not_counted = {text for text, _, _ in sections.get('not counted', [])}
    wanted = []  # (where, text, why)
    structs = {}
    for path in source_files(root, MODELS_TOP):
        with open(os.path.join(root, path), encoding='utf-8') as f:
            structs.update(struct_members(f.read()))
    for top in (WINDOW_TOP,) + CORE_TOPS:
        for path in source_files(root, top):
            models = path.startswith(MODELS_TOP + os.sep)
            with open(os.path.join(root, path), encoding='utf-8') as f:
                for line, text, why in collect(f.read(), core=top != WINDOW_TOP, service=top == SERVICE_TOP,
                                               structs=structs if models else None):
                    if (top == WINDOW_TOP or why != 'call') and text not in not_shown:
                        wanted.append((f'{path}:{line}', text, why))
    for path in py_files(root):
        with open(os.path.join(root, path), encoding='utf-8') as f:
            for line, text, why in collect_python(f.read()):
                if text not in not_shown:
                    wanted.append((f'{path}:{line}', text, why))
    for text, _, number in sections.get('runtime', []):
        wanted.append((f'{os.path.basename(table_file)}:{number}', text, 'runtime'))
    wanted.extend((where, text, 'licence') for where, text in licence_texts(root))
    misses, seen = [], set()
    for path in source_files(root, WINDOW_TOP):
        with open(os.path.join(root, path), encoding='utf-8') as f:
            src = f.read()
            for line, call in unsaid_failures(src):
                misses.append({'where': f'{path}:{line}', 'text': call,
                               'problems': ["a failure's text filled in without translate_filled"]})
            for line, call in unsaid_words(src):
                misses.append({'where': f'{path}:{line}', 'text': call,
                               'problems': ["a core state's word filled in without translate_word"]})
    for key, problem in plural_left_in_forms(tables['en']):
        misses.append({'where': 'resources/i18n/en.json', 'text': key, 'problems': [problem]})
    for where, text, why in wanted:
        if text in seen or not needs_translation(text):
            continue
        seen.add(text)
        problems = []
        if why == 'error' and FORMAT_SPEC.search(text.replace('{{', '').replace('}}', '')):
            problems.append('a placeholder other than "{}"')
        for code, table in tables.items():
            if text not in table:
                problems.append(f'no {code} entry')
            elif placeholders(table[text]) != placeholders(text):
                problems.append(f'{code} has {placeholders(table[text])} "{{}}" for {placeholders(text)}')
        # The core's own sentences are read back whole (translate_filled): the window's counted
        # texts are the ones it fills, so they are the ones that must have their forms.
        if why != 'error' and text not in not_counted:
            problems.extend(counted_without_one_form(text, tables))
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
Result<void> g(const fs::path& path, int code, std::string_view kind) {
  if (code == 0) return err("no decodable audio frames found");
  if (code == 1) return err("failed to open " + path.string() + ": " + errno_text(code));
  if (code == 2) return err(fmt::format("failed to read {} at {}", path.string(), wrapped(code, "header chunk")));
  if (code == 3) return err(kind == "one" ? std::string("the first way") : "the second way");
  if (code == 4) return err(invalid_type(code, "f32"));           // a word filled in: a name
  if (code == 5) return err(json.value("message", "a field looked up"));
  if (code == 6) return std::unexpected(std::string("未知的效果"));
  if (code == 7) throw std::runtime_error(fmt::format("\"{}\" is not an object", kind));
  if (code == 8) return {409, error_body("generation_busy", "another generation is running")};
  log::write_stderr(fmt::format("[Quillmar] {}", err("a logged failure").error()));
  return err(std::string("读取失败：") + errno_text(code));
}
'''
SELF_TEST_WANTED = [
    ('关闭标签', 'call'), ('已导入 {} 个文件', 'call'), ('Loop', 'call'), ('收藏到', 'literal'),
    ('删除数据(不删除文件)', 'literal'), ('纵向缩放', 'call'), ('原始"字符串', 'literal'),
    ('关闭|switch', 'call'), ('分隔之后', 'literal'),
    ('no decodable audio frames found', 'error'), ('failed to open {}: {}', 'error'),
    ('failed to read {} at {}', 'error'), ('header chunk', 'error'), ('the first way', 'error'),
    ('the second way', 'error'), ('未知的效果', 'error'), ('"{}" is not an object', 'error'),
    ('another generation is running', 'error'), ('读取失败：{}', 'error'),
]


def self_test():
    got = [(text, why) for _, text, why in collect(SELF_TEST_SOURCE)]
    if got != SELF_TEST_WANTED:
        print('collector found', got, '\nwanted', SELF_TEST_WANTED)
        return 1
    with tempfile.TemporaryDirectory() as root:
        for folder in ('gui', os.path.join('gui', 'testing'), os.path.join('core', 'audio'), 'platform',
                       'ai-voice-service', os.path.join('resources', 'i18n'), os.path.join('resources', 'licences'),
                       PY_TOP):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, 'gui', 'testing', 'dump.cpp'), 'w', encoding='utf-8') as f:
            f.write('return err("not a frame dump");\n')
        with open(os.path.join(root, 'gui', 'a.cpp'), 'w', encoding='utf-8') as f:
            f.write('auto a = translate("有"); auto b = tf("缺 {}", {x}); auto c = tf("少 {}", {x}); auto d = "日志键";\n'
                    'auto e = tf("{} 个文件", {n}); auto g = tf("{} 个声音", {n}); auto h = tf("{} 是", {n});\n'
                    # Two counts: a form for each set of them that reads 1.
                    'auto k = tf("{} 个盘，{} 个声音", {d, n});\n'
                    'n = i18n::tf("有", {i18n::translate_filled(r.error())}); m = i18n::tf("有", {r->error()});\n'
                    # A core state's word filled in: said through translate_word, or not.
                    'w = i18n::tf("有", {i18n::translate_word(s.backend)}); v = i18n::tf("有", {s.backend});\n')
        # Any core file is read, with no list naming it; a log line and a Latin call are not texts there.
        with open(os.path.join(root, 'core', 'audio', 'new_file.cpp'), 'w', encoding='utf-8') as f:
            f.write('return err(fill("新的核心文本：{}", {e}));\nlog::write_stderr(fmt::format("核心日志 {}", e));\n'
                    'auto k = translate("Latin key");\nreturn err("no audio frames in " + path.string());\n'
                    'return err(std::string("读取失败：") + errno_text(e));\n'
                    'return err(fmt::format("failed to read {} at {:.2f} s", path, at));\n'
                    'return err("the frames are known");\n'
                    # A suffix made at run time, and words of ours handed up as a state or a kind.
                    'return shared.exit_status ? "; sidecar exited with " + status_text(s) : std::string();\n'
                    'inline constexpr std::string_view REALTIME_BACKEND_PASSTHROUGH = "passthrough";\n'
                    'inline constexpr std::string_view IMPORT_SNAPSHOT_KIND = "csv-import-backup";\n'
                    # A sentence a helper makes and hands to an error; a value with its unit is no sentence.
                    'std::string parse_error(const fs::path& p, std::string_view m) {\n'
                    '  return fmt::format("failed to parse the list {}: {}", p.string(), m);\n}\n'
                    'std::string megabytes(double n) { return fmt::format("{:.1f} MB", n); }\n'
                    'Result<void> read(const fs::path& p) { return err(parse_error(p, megabytes(2))); }\n')
        # The window's models: a table of rows names its labels by the row's members.
        os.makedirs(os.path.join(root, 'gui', 'models'))
        with open(os.path.join(root, 'gui', 'models', 'rows.h'), 'w', encoding='utf-8') as f:
            f.write('struct Row {\n  std::string_view key{};  // stored\n  std::string_view label{};\n'
                    '  std::array<std::string_view, 2> keywords;\n};\n')
        with open(os.path.join(root, 'gui', 'models', 'rows.cpp'), 'w', encoding='utf-8') as f:
            f.write('constexpr std::array<Row, 3> kRows{{\n    {"eq", "Equaliser", {"eq", "filter"}},\n'
                    '    {"n", "N", {"count", "n"}},\n    {.key = "dyn", .label = "Dynamics"},\n}};\n')
        # The voice service's answer to a body it cannot read: a sentence of ours around the reason.
        with open(os.path.join(root, 'ai-voice-service', 'r.cpp'), 'w', encoding='utf-8') as f:
            f.write('return {400, error_body("invalid_json", user_text::fill("请求内容无法读取：{}", {e}))};\n'
                    # Its filled answers: a refusal returned, a model's message and what it lacks.
                    'std::optional<std::string> refuse(std::size_t n) {\n'
                    '  if (n > 9) return fmt::format("the text is longer than {} characters", 9);\n'
                    '  return std::nullopt;\n}\n'
                    's.message = ready ? fmt::format("{} can generate now.", name) : "Nothing found yet.";\n'
                    's.missing.push_back("speech model");\n')
        # A Python worker: its Chinese literals and the texts it sends; not its docstrings or log lines.
        with open(os.path.join(root, PY_TOP, 'worker.py'), 'w', encoding='utf-8') as f:
            f.write('"""工人的说明。"""\n'
                    'def run(command):\n'
                    '    """命令的说明。"""\n'
                    '    log_info("已加载日志")\n'
                    '    error(user_message("生成失败", exc), None)\n'
                    '    error(f"unknown command: {command}", None)\n'
                    '    raise RuntimeError("model returned "\n'
                    '                       "nothing")\n'
                    '    emit("progress", message="有")\n')
        with open(os.path.join(root, 'platform', 'p.h'), 'w', encoding='utf-8') as f:
            f.write('constexpr auto kFailed = "有";\n')
        tables = {'en': {'有': 'Yes', '少 {}': 'Few', '运行时': 'Runtime', 'the frames are known': 'the frames are known',
                         '{} 个文件': '{} files', '{} 个声音': '{} sounds', '{} 个声音|one': '{} sound', '{} 是': '{} is',
                         # The form for both counts is missing; the second count's still reads in the plural.
                         '{} 个盘，{} 个声音': '{} drives, {} sounds', '{} 个盘，{} 个声音|one:1': '{} drive, {} sounds',
                         '{} 个盘，{} 个声音|one:2': '{} drives, {} sounds'},
                  'ja': {'有': 'あり', '少 {}': '少 {}', '运行时': '実行時', 'the frames are known': 'フレームは既知です',
                         '{} 个文件': '{} 件', '{} 个声音': '{} 音', '{} 个声音|one': '{} 音', '{} 是': '{} です',
                         '{} 个盘，{} 个声音': '{} 台、{} 音', '{} 个盘，{} 个声音|one:1': '{} 台、{} 音',
                         '{} 个盘，{} 个声音|one:2': '{} 台、{} 音', '{} 个盘，{} 个声音|one:1,2': '{} 台、{} 音'}}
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
        wanted = [('i18n::tf("有", {r->error()})', ["a failure's text filled in without translate_filled"]),
                  ('i18n::tf("有", {s.backend})', ["a core state's word filled in without translate_word"]),
                  ('{} 个盘，{} 个声音|one:2', ['reads for a count of 1 as the plain text does after "{}" no. 2']),
                  ('缺 {}', ['no en entry', 'no ja entry']), ('少 {}', ['en has 0 "{}" for 1']),
                  ('{} 个文件', ['counted without its en "|one" form', 'counted without its ja "|one" form']),
                  ('{} 个盘，{} 个声音', ['counted without its en "|one:1,2" form']),
                  ('Equaliser', ['no en entry', 'no ja entry']), ('Dynamics', ['no en entry', 'no ja entry']),
                  ('新的核心文本：{}', ['no en entry', 'no ja entry']),
                  ('no audio frames in {}', ['no en entry', 'no ja entry']),
                  ('读取失败：{}', ['no en entry', 'no ja entry']),
                  ('failed to read {} at {:.2f} s', ['a placeholder other than "{}"', 'no en entry', 'no ja entry']),
                  ('{}; sidecar exited with {}', ['no en entry', 'no ja entry']),
                  ('passthrough|word', ['no en entry', 'no ja entry']),
                  ('csv-import-backup|word', ['no en entry', 'no ja entry']),
                  ('failed to parse the list {}: {}', ['no en entry', 'no ja entry']),
                  ('请求内容无法读取：{}', ['no en entry', 'no ja entry']),
                  ('the text is longer than {} characters', ['no en entry', 'no ja entry']),
                  ('{} can generate now.', ['no en entry', 'no ja entry']),
                  ('Nothing found yet.', ['no en entry', 'no ja entry']),
                  ('speech model', ['no en entry', 'no ja entry']),
                  ('生成失败', ['no en entry', 'no ja entry']),
                  ('unknown command: {}', ['no en entry', 'no ja entry']),
                  ('model returned nothing', ['no en entry', 'no ja entry']),
                  ('拼出来的', ['no en entry', 'no ja entry']),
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
