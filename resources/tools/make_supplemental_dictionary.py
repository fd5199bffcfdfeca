#!/usr/bin/python3
"""Writes the translate worker's supplemental sound-effect dictionary from the vocabulary
list kept beside this tool.

    make_supplemental_dictionary.py VOCABULARY OUTPUT

VOCABULARY is sound_effect_vocabulary.txt: "term<TAB>translation" lines in "[domain]"
blocks, "#" comments. The list was written for this project; its first block holds the
most frequent words of UCS names, explanations and synonyms (see the test that counts
them), the later ones sizes and qualities, materials, actions and sources. A term listed
twice keeps its first translation, so the worker's "last entry wins" never matters.
"""
import json
import sys

VERSION = "Quillmar sound-effect vocabulary 1"
DESCRIPTION = ("English-Chinese sound-effect vocabulary written for Quillmar: the frequent words of UCS "
               "category names, explanations and synonyms first (domain single_word_core), then sizes and "
               "qualities, materials, actions and sound sources. Each term has the Chinese word that "
               "translates it by itself, so it is looked up before the UCS names, whose Chinese often "
               "carries the category's context.")


def read_vocabulary(path):
    entries, seen, domain = [], set(), "single_word_core"
    with open(path, "r", encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                domain = line[1:-1].strip()
                continue
            term, tab, translation = line.partition("\t")
            term, translation = term.strip(), translation.strip()
            if not tab or not term or not translation:
                raise ValueError("{}:{}: expected term<TAB>translation".format(path, number))
            if term.lower() in seen:
                continue
            seen.add(term.lower())
            entries.append({"term": term, "translation": translation, "kind": "supplemental", "domain": domain})
    return entries


def supplemental_dictionary(entries):
    return {"version": VERSION, "language": "zh", "entryCount": len(entries), "description": DESCRIPTION,
            "entries": entries}


def main(argv):
    if len(argv) != 3:
        print("usage: make_supplemental_dictionary.py VOCABULARY OUTPUT", file=sys.stderr)
        return 2
    data = supplemental_dictionary(read_vocabulary(argv[1]))
    with open(argv[2], "w", encoding="utf-8", newline="\n") as handle:
        handle.write(json.dumps(data, ensure_ascii=False, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
