#!/usr/bin/python3
"""Writes the search's word-form table from a hunspell dictionary.

Usage: make_word_forms.py <dictionary.dic> <dictionary.aff> <output>

Each output line is a lower-case English word, one TAB and its other word forms
(plurals and verb forms) separated by single spaces, sorted; lines end with LF and
are sorted by word. The relation is symmetric: every form has a line of its own.

The forms come from the dictionary's suffix rules for plurals and third persons (S),
past tenses (D) and present participles (G). Prefix rules make new words rather
than inflections and are ignored, as are the derivational suffixes. The dictionary
lists the doubled-consonant forms (drummed, drumming) as words of their own; they
are joined to their base word when the base exists. Irregular forms (ran, went)
are not derivable from the rules and are left out.
"""

import re
import sys

INFLECTION_FLAGS = ("S", "D", "G")
MAX_FORMS = 9
WORD = re.compile(r"^[a-z]+$")
VOWELS = set("aeiou")


def read_suffix_rules(aff_path):
    """flag -> list of (strip, add, compiled condition anchored at the word's end)."""
    rules = {}
    with open(aff_path, encoding="utf-8", errors="replace") as aff:
        for line in aff:
            fields = line.split()
            if len(fields) < 5 or fields[0] != "SFX" or fields[1] not in INFLECTION_FLAGS:
                continue
            flag, strip, add, condition = fields[1], fields[2], fields[3], fields[4]
            strip = "" if strip == "0" else strip
            add = "" if add == "0" else add.split("/", 1)[0]
            rules.setdefault(flag, []).append((strip, add, re.compile("(?:" + condition + ")$")))
    return rules


def read_dictionary(dic_path):
    """(word, flags) of every entry; the first line is the entry count."""
    entries = []
    with open(dic_path, encoding="utf-8", errors="replace") as dic:
        next(dic, None)
        for line in dic:
            line = line.strip()
            if not line:
                continue
            word, _, flags = line.partition("/")
            entries.append((word, flags.split()[0] if flags else ""))
    return entries


def suffixed_forms(word, flags, rules):
    forms = set()
    for flag in INFLECTION_FLAGS:
        if flag not in flags:
            continue
        for strip, add, condition in rules.get(flag, ()):
            if condition.search(word) and word.endswith(strip):
                forms.add(word[: len(word) - len(strip)] + add)
    return forms


def doubled_consonant_forms(word, known):
    # stop -> stopped, stopping: a final consonant after a single vowel is doubled.
    if len(word) < 2 or word[-1] in VOWELS or word[-1] in "wxy" or word[-2] not in VOWELS:
        return set()
    stem = word + word[-1]
    return {form for form in (stem + "ed", stem + "ing") if form in known}


def build_families(entries, rules):
    known = {word for word, _ in entries if WORD.match(word)}
    families = []
    for word, flags in entries:
        if not WORD.match(word):
            continue
        family = {word}
        family |= {form for form in suffixed_forms(word, flags, rules) if WORD.match(form)}
        family |= doubled_consonant_forms(word, known)
        if len(family) > 1:
            families.append(family)
    return families


def build_table(families):
    related = {}
    for family in families:
        for word in family:
            related.setdefault(word, set()).update(family - {word})
    # A word in several families could exceed the line limit; it keeps its nearest
    # forms (shortest, then alphabetical) and the pairs it drops are dropped on the
    # other side too, so the relation stays symmetric.
    for word, forms in related.items():
        if len(forms) > MAX_FORMS:
            kept = set(sorted(forms, key=lambda f: (len(f), f))[:MAX_FORMS])
            for dropped in forms - kept:
                related[dropped].discard(word)
            related[word] = kept
    return related


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: make_word_forms.py <dic> <aff> <output>\n")
        return 2
    dic_path, aff_path, out_path = argv[1:]
    rules = read_suffix_rules(aff_path)
    table = build_table(build_families(read_dictionary(dic_path), rules))
    lines = [word + "\t" + " ".join(sorted(forms)) + "\n" for word, forms in sorted(table.items()) if forms]
    with open(out_path, "w", encoding="ascii", newline="\n") as out:
        out.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
