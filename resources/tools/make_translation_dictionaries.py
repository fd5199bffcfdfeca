#!/usr/bin/python3
"""Writes the translate worker's UCS dictionary and the search's word dictionary from the
UCS category tables.

    make_translation_dictionaries.py UCS_DIR OUTPUT_DIR [SUPPLEMENTAL_JSON]

UCS_DIR holds "_categorylist.csv" (UCS 8.2 with the translated columns) and
"UCS_v8.2.1_Full_List.csv" (the English 8.2.1 list). The Chinese names come from the
first; the CatIDs are corrected to 8.2.1 (its one change is WOODHandl -> WOODHndl) and the
English explanations and synonyms are taken from the second. The old CatID stays as an
extra category-id term, so file names that still carry it are recognised.

Writes OUTPUT_DIR/ucs_translation_dictionary.json and OUTPUT_DIR/audio_dict.json. The word
dictionary also takes the supplemental vocabulary (the worker's
sound_effect_supplemental_dictionary.json) when its path is given, ranked first.
"""
import csv
import json
import os
import sys

CATEGORY_LIST = "_categorylist.csv"
FULL_LIST = "UCS_v8.2.1_Full_List.csv"
RENAMED_CAT_IDS = {"WOODHandl": "WOODHndl"}
VERSION = "UCS 8.2.1"


def read_rows(path, header_first_cell="Category"):
    """The rows after the header row as dictionaries, empty rows and columns dropped."""
    with open(path, "r", encoding="utf-8-sig", newline="") as handle:
        rows = list(csv.reader(handle))
    start = next(i for i, row in enumerate(rows) if row and row[0].strip() == header_first_cell)
    header = [name.strip() for name in rows[start]]
    records = []
    for row in rows[start + 1:]:
        if not any(cell.strip() for cell in row):
            continue
        records.append({name: cell.strip() for name, cell in zip(header, row) if name})
    return records


def split_list(text, separator):
    seen = []
    for piece in text.split(separator):
        piece = piece.strip()
        if piece and piece not in seen:
            seen.append(piece)
    return seen


def build_entries(categories, full_list):
    english = {row["CatID"]: row for row in full_list if row.get("CatID")}
    entries = []
    for row in categories:
        cat_id = RENAMED_CAT_IDS.get(row["CatID"], row["CatID"])
        source = english.get(cat_id, row)
        entries.append({
            "category": row["Category"].upper(),
            "subcategory": row["SubCategory"].upper(),
            "catId": cat_id,
            "catShort": row["CatShort"],
            "explanation": source.get("Explanations", row["Explanations"]),
            "synonyms": split_list(source.get("Synonyms - Comma Separated", ""), ","),
            "categoryZh": row.get("Category_zh", ""),
            "subcategoryZh": row.get("SubCategory_zh", ""),
            "synonymsZh": "、".join(split_list(row.get("Synonyms_zh", ""), "、")),
        })
    return entries


def build_exact_terms(entries):
    terms = []
    seen = set()
    for entry in entries:
        if entry["category"].lower() not in seen:
            seen.add(entry["category"].lower())
            terms.append({"term": entry["category"], "translation": entry["categoryZh"], "kind": "category",
                          "catId": entry["catId"]})
    for entry in entries:
        if entry["subcategory"].lower() not in seen:
            seen.add(entry["subcategory"].lower())
            terms.append({"term": entry["subcategory"], "translation": entry["subcategoryZh"], "kind": "subcategory",
                          "catId": entry["catId"]})
    return terms


def build_cat_id_terms(entries):
    terms = []
    for entry in entries:
        terms.append({"term": entry["catId"], "translation": entry["categoryZh"] + "_" + entry["subcategoryZh"],
                      "kind": "catId", "catId": entry["catId"]})
    by_id = {term["term"]: term for term in terms}
    for old, new in RENAMED_CAT_IDS.items():
        if new in by_id:
            terms.append({"term": old, "translation": by_id[new]["translation"], "kind": "catId", "catId": old})
    return terms


def ucs_dictionary(categories, full_list):
    entries = build_entries(categories, full_list)
    return {
        "version": VERSION,
        "source": "ucs/{} + ucs/{}".format(CATEGORY_LIST, FULL_LIST),
        "language": "zh",
        "entries": entries,
        "exactTerms": build_exact_terms(entries),
        "catIdTerms": build_cat_id_terms(entries),
    }


# How directly a pairing translates its word: the word's own translation (the supplemental
# vocabulary) first, then the UCS names, then the translated synonyms. Each word's list is
# ordered by this rank, then by the order the pairings were met.
RANK_VOCABULARY, RANK_NAME, RANK_SYNONYM = 0, 1, 2
# A search term needs only a few translations; the rest are further and further away.
MAX_CHINESE_PER_WORD = 4


def _add(table, key, value, rank):
    key, value = key.strip(), value.strip()
    if key and value:
        values = table.setdefault(key, {})
        if value not in values or values[value][0] > rank:
            values[value] = (rank, values[value][1] if value in values else len(values))


def _ordered(table, limit=None):
    out = {}
    for key in sorted(table):
        values = sorted(table[key].items(), key=lambda item: item[1])
        out[key] = [value for value, _ in values][:limit]
    return out


def _han(text):
    return {c for c in text if "\u3400" <= c <= "\u9fff"}


def is_compound_name(entry):
    """The subcategory's Chinese name carries its category (BELLS LARGE is 大钟, a large
    bell), so it translates the two names together, not the subcategory's word alone."""
    return bool(_han(entry["subcategoryZh"]) & _han(entry["categoryZh"]))


def _singular(word):
    return word[:-1] if len(word) > 3 and word.endswith("s") and not word.endswith("ss") else word


def read_vocabulary(path):
    """(term, translation) pairs of the supplemental dictionary, in its order."""
    if not path:
        return []
    with open(path, "r", encoding="utf-8") as handle:
        data = json.load(handle)
    return [(str(e.get("term", "")), str(e.get("translation", ""))) for e in data.get("entries", [])]


def word_dictionary(categories, entries, vocabulary=()):
    """English words (lower case) and Chinese words, both ways, each paired only with what
    it means: the supplemental vocabulary, the UCS names (compound ones whole) and the
    synonyms whose translation the table gives in its aligned Chinese list. A synonym is
    never paired with its subcategory's name: the synonym "large" of the bell rows is not
    大钟, and "water" is not every subcategory it is listed under."""
    en_to_zh, zh_to_en = {}, {}

    def pair(english, chinese, rank):
        _add(en_to_zh, english.lower(), chinese, rank)
        _add(zh_to_en, chinese, english.lower(), rank)

    for english, chinese in vocabulary:
        pair(english, chinese, RANK_VOCABULARY)
    for entry in entries:
        pair(entry["category"], entry["categoryZh"], RANK_NAME)
    for entry in entries:
        if not is_compound_name(entry):
            pair(entry["subcategory"], entry["subcategoryZh"], RANK_NAME)
            continue
        category, subcategory = entry["category"].lower(), entry["subcategory"].lower()
        for whole in (category + " " + subcategory, _singular(category) + " " + subcategory):
            pair(whole, entry["subcategoryZh"], RANK_NAME)
    # The aligned lists only fill words the vocabulary and the names leave out: two lists
    # of the same length are not always aligned (a "sweetener" row lists 爆炸 where its
    # English has the word), and a known word needs no further, weaker translations.
    known_english, known_chinese = set(en_to_zh), set(zh_to_en)
    for row in categories:
        short = split_list(row.get("Synonyms - Comma Separated", ""), ",")
        chinese = split_list(row.get("Synonyms_zh", ""), "、")
        if len(short) == len(chinese):  # the translated list follows the English one
            for english_synonym, chinese_synonym in zip(short, chinese):
                if english_synonym.strip().lower() not in known_english:
                    _add(en_to_zh, english_synonym.lower(), chinese_synonym, RANK_SYNONYM)
                if chinese_synonym.strip() not in known_chinese:
                    _add(zh_to_en, chinese_synonym, english_synonym.lower(), RANK_SYNONYM)
    return {"zh_to_en": _ordered(zh_to_en), "en_to_zh": _ordered(en_to_zh, MAX_CHINESE_PER_WORD)}


def write_json(path, data, compact):
    with open(path, "w", encoding="utf-8", newline="\n") as handle:
        if compact:
            handle.write(json.dumps(data, ensure_ascii=False, separators=(",", ":")))
        else:
            handle.write(json.dumps(data, ensure_ascii=False, indent=2))
        handle.write("\n")


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: make_translation_dictionaries.py UCS_DIR OUTPUT_DIR [SUPPLEMENTAL_JSON]", file=sys.stderr)
        return 2
    ucs_dir, output_dir = argv[1], argv[2]
    vocabulary = read_vocabulary(argv[3] if len(argv) == 4 else None)
    categories = read_rows(os.path.join(ucs_dir, CATEGORY_LIST))
    full_list = read_rows(os.path.join(ucs_dir, FULL_LIST))
    ucs = ucs_dictionary(categories, full_list)
    os.makedirs(output_dir, exist_ok=True)
    write_json(os.path.join(output_dir, "ucs_translation_dictionary.json"), ucs, compact=False)
    write_json(os.path.join(output_dir, "audio_dict.json"), word_dictionary(categories, ucs["entries"], vocabulary), compact=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
