#!/usr/bin/python3
"""Adds or replaces interface texts in resources/i18n/en.json and ja.json, kept sorted.

  scripts/i18n-add.py FILE.json   FILE holds {"source": {"en": "...", "ja": "..."}, ...}
"""
import json
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding='utf-8') as f:
        entries = json.load(f)
    for code in ('en', 'ja'):
        path = os.path.join(ROOT, 'resources', 'i18n', code + '.json')
        with open(path, encoding='utf-8') as f:
            table = json.load(f)
        for source, texts in entries.items():
            if source.count('{}') != texts[code].count('{}'):
                print(f'{code}: "{source}" has {source.count("{}")} "{{}}", its text {texts[code].count("{}")}',
                      file=sys.stderr)
                return 1
            table[source] = texts[code]
        with open(path, 'w', encoding='utf-8') as f:
            f.write(json.dumps(table, ensure_ascii=False, indent=2, sort_keys=True) + '\n')
    print(f'{len(entries)} texts written to en.json and ja.json')
    return 0


if __name__ == '__main__':
    sys.exit(main())
