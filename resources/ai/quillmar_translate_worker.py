"""Quillmar translate worker: renders sound-effect names and descriptions between English
and Chinese.

Protocol: one JSON command per line on standard input ("ping", "translate_batch",
"shutdown"), one JSON event per line on standard output. Short phrases and file-name
fragments are translated dictionary-first; longer texts go to a converted OPUS-MT model
(CTranslate2) and the dictionary only patches the words the model left in English.
Everything else the worker says goes to standard error.
"""
import functools
import json
import logging
import os
import re
import sys
import time
import traceback

import terminology

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
UCS_DICTIONARY_FILE = "ucs_translation_dictionary.json"
SUPPLEMENTAL_DICTIONARY_FILE = "sound_effect_supplemental_dictionary.json"
VENDOR_ABBREVIATIONS_FILE = "ucs_vendor_abbreviations.json"
DEFAULT_MODEL_NAME = "opus-mt-en-zh-ct2"

LOGGER = logging.getLogger("quillmar.translate.worker")
LOG_FORMAT = "[%(asctime)s] [%(levelname)s] %(message)s"

# ---------------------------------------------------------------------------------------
# Vocabulary and fixed sets

BUILTIN_PHRASES = {
    "birds woodpecker drum morning": "清晨鸟类啄木鸟啄击声",
    "woodpecker drum morning": "清晨啄木鸟啄击声",
    "woodpecker drums morning": "清晨啄木鸟啄击声",
    "woodpecker drum": "啄木鸟啄击声",
    "woodpecker drums": "啄木鸟啄击声",
    "bird movement activity": "鸟类活动",
    "bird activity": "鸟类活动",
    "movement activity": "活动",
    "activity breeze": "活动微风",
}

BUILTIN_WORDS = {
    "ambience": "环境", "ambient": "环境", "activity": "活动", "bird": "鸟", "birds": "鸟群",
    "breeze": "微风", "custom": "自定义", "day": "白天", "female": "女性", "forest": "森林",
    "group": "团体", "lakeside": "湖边", "lo": "低", "low": "低", "midday": "正午",
    "morning": "早晨", "movement": "移动", "night": "夜晚", "outdoor": "户外的", "phrase": "短语",
    "retry": "重试", "scream": "尖叫", "single": "单个", "voice": "声音", "woodpecker": "啄木鸟",
    "winter": "冬季",
}
SEMANTIC_TERMS = sorted(BUILTIN_WORDS, key=len, reverse=True)

GLUE_WORDS = frozenset("a an and as at by for from in into of on or the to with".split())
AUDIO_EXTENSIONS = frozenset("wav wave aif aiff mp3 flac ogg m4a".split())
PART_OF_SPEECH_LABELS = ("interjection", "interj", "modal", "prep", "pron", "conj", "abbr", "aux", "adj",
                         "adv", "art", "det", "num", "vt", "vi", "pl", "int", "n", "v")
CHANNEL_FORMATS = {"1.0": "单声道", "2.0": "立体声", "4.0": "四声道", "5.1": "环绕声", "7.1": "环绕声"}
CHANNEL_MODIFIERS = ("lo", "low", "hi", "high", "mid", "top", "bottom", "bot", "up", "down", "dn", "lfe",
                     "near", "far", "front", "rear", "side")
DELIVERY_WORDS = frozenset(["mono", "stereo", "quad", "surround", "binaural", "ambisonic", "foa", "hoa", "ms",
                            "m s", "ortf", "ab"])
MIC_TECHNIQUE_WORDS = frozenset("ortf xy ms ab ambix ambisonic foa hoa omni cardioid blumlein decca binaural "
                                "spaced indirect direct".split())
KEPT_CATALOGUE_CODES = frozenset(["vhcl"])
NEAR_CONTEXT_WORDS = frozenset("amb ambience ambiences ambient bird birds call calls creaking creak forest frozen "
                               "midday morning night raven tree trees wind woods".split())
CLOSE_ACTION_WORDS = frozenset("bag box cabinet case close closes door drawer gate hatch lid lock open opens shut "
                               "window".split())
HIDDEN_CODES = ["ceck", "ceds", "cfck", "dbck", "dtck", "dtds", "hrck", "mack", "mads", "mafck", "mbjfb", "sick",
                "sids"]
for _prefix in ("3ds", "np", "qp"):
    for _n in range(1, 100):
        HIDDEN_CODES.append("{}{:02d}".format(_prefix, _n))
        HIDDEN_CODES.append("{}{}".format(_prefix, _n))
HIDDEN_CODES = sorted(set(HIDDEN_CODES), key=len, reverse=True)

MODEL_PREFIXES = ("译文：", "译文:", "翻译：", "翻译:", "Translation:", "Translated:")
QUOTE_CHARS = ("'", '"', "“", "”")

# ---------------------------------------------------------------------------------------
# Patterns

CJK = "\u3400-\u9fff"
CJK_RE = re.compile("[" + CJK + "]")
NOT_ALNUM_BEFORE = r"(?<![A-Za-z0-9])"
NOT_ALNUM_AFTER = r"(?![A-Za-z0-9])"
UNTRANSLATED_RE = re.compile(NOT_ALNUM_BEFORE + r"[A-Za-z]{3,}" + NOT_ALNUM_AFTER)
LETTER_RUN_RE = re.compile(r"[A-Za-z]+")
ASCII_LETTER_RE = re.compile(r"[A-Za-z]")
ASCII_WORD_RE = re.compile(r"[A-Za-z]+")
STANDALONE_LETTERS_RE = re.compile(NOT_ALNUM_BEFORE + r"[A-Za-z]+" + NOT_ALNUM_AFTER)
TOKEN_RE = re.compile(r"[A-Za-z0-9]+")
WORD_SPLIT_RE = re.compile(r"[\s_-]+")
FIRST_WORD_RE = re.compile(r"[^\s_-]+")
CJK_NEXT_TO_LATIN_RE = re.compile("[" + CJK + "][A-Za-z]|[A-Za-z][" + CJK + "]")
SEMANTIC_RE = re.compile(NOT_ALNUM_BEFORE + "(?:" + "|".join(SEMANTIC_TERMS) + ")" + NOT_ALNUM_AFTER,
                         re.IGNORECASE)
POS_RE = re.compile(r"(?<![A-Za-z])(?:" + "|".join(PART_OF_SPEECH_LABELS) + r")(?![A-Za-z])\.?\s*",
                    re.IGNORECASE)
LEADING_LATIN_RE = re.compile(r"^[A-Za-z]+\s*(?=[" + CJK + "])")
DIGITS_LETTERS_RE = re.compile(NOT_ALNUM_BEFORE + r"(\d+)([A-Za-z]{3,})" + NOT_ALNUM_AFTER)
LETTERS_DIGITS_RE = re.compile(NOT_ALNUM_BEFORE + r"([A-Za-z]{3,})(\d+)" + NOT_ALNUM_AFTER)
CLOSE_RE = re.compile(NOT_ALNUM_BEFORE + "close" + NOT_ALNUM_AFTER, re.IGNORECASE)
HIDDEN_CODE_RE = re.compile(NOT_ALNUM_BEFORE + "(?:" + "|".join(HIDDEN_CODES) + ")" + NOT_ALNUM_AFTER,
                            re.IGNORECASE)
EXTENSION_RE = re.compile(r"^(.*?)(\.[A-Za-z0-9]{1,8})$", re.DOTALL)
CHANNEL_ALT = "|".join(re.escape(f) for f in CHANNEL_FORMATS)
MODIFIER_ALT = "|".join(CHANNEL_MODIFIERS)
CHUNK_FORMAT_MODIFIER_RE = re.compile(r"(.*\S)(\s+)(" + CHANNEL_ALT + r")(\s+)(" + MODIFIER_ALT + ")",
                                      re.IGNORECASE | re.DOTALL)
CHUNK_EXACT_FORMAT_MODIFIER_RE = re.compile("(" + CHANNEL_ALT + r")(\s+)(" + MODIFIER_ALT + ")", re.IGNORECASE)
CHUNK_FORMAT_RE = re.compile(r"(.*\S)(\s+)(" + CHANNEL_ALT + ")", re.DOTALL)
CHUNK_CODE_RE = re.compile(r"([A-Za-z0-9]{2,8})(\s+)(.*)", re.DOTALL)
CHINESE_RUN_RE = re.compile("[" + CJK + r"]+(?:\s+[" + CJK + "]+)*")
CAPITAL_GROUPS_RE = re.compile(r"[A-Z]{2,}(?:-[A-Z0-9]{2,})*")
DELIVERY_NUMBER_RE = re.compile(r"\d+(?:\.\d+){1,2}(?: (?:" + MODIFIER_ALT + "))?")


def has_chinese(text):
    return bool(CJK_RE.search(text or ""))


def _squeezed(text):
    return "".join((text or "").lower().split())


def is_copy(source, translation):
    """The translation looks untranslated: the same text, ignoring case and white space."""
    a = _squeezed(source)
    return bool(a) and a == _squeezed(translation)


def untranslated_words(text):
    return [w for w in UNTRANSLATED_RE.findall(text or "") if w.lower() not in AUDIO_EXTENSIONS]


def is_complete(source, rendering):
    return has_chinese(rendering) and not is_copy(source, rendering) and not untranslated_words(rendering)


def is_short_phrase(source):
    return len(LETTER_RUN_RE.findall(source or "")) <= 3


def filename_translation_needs_fallback(source, rendering):
    return (is_copy(source, rendering) or bool(CJK_NEXT_TO_LATIN_RE.search(rendering or ""))
            or bool(SEMANTIC_RE.search(rendering or "")))


def clean_dictionary_target(text):
    text = (text or "").strip()
    if not text:
        return ""
    latin = ASCII_LETTER_RE.search(text) is not None  # most targets hold none: skip their patterns
    if latin:
        text = POS_RE.sub("", text)
    if has_chinese(text):
        if latin:
            text = LEADING_LATIN_RE.sub("", text)
        text = text.lstrip(",，;；:/ \t\r\n\u3000")
        for separator in ("；", ";", "，", ","):
            if separator in text:
                head = text.split(separator, 1)[0].strip()
                if has_chinese(head):
                    text = head
                    break
    return text.strip()


def translation_candidate_keys(word):
    w = (word or "").strip().lower()
    keys = [w]

    def add(key):
        if key and key not in keys:
            keys.append(key)

    def stem_forms(stem):
        add(stem)
        add(stem + "e")
        if len(stem) >= 2 and stem[-1] == stem[-2]:
            add(stem[:-1])

    if w.endswith("'s") and len(w) > 3:
        add(w[:-2])
    if w.endswith("s'") and len(w) > 3:
        add(w[:-2])
    if w.endswith("ies") and len(w) > 4:
        add(w[:-3] + "y")
    if w.endswith("es") and len(w) > 4:
        add(w[:-2])
    if w.endswith("s") and len(w) > 4 and not w.endswith(("ss", "us", "is")):
        add(w[:-1])
    if w.endswith("ing") and len(w) > 5:
        stem_forms(w[:-3])
    if w.endswith("ed") and len(w) > 4:
        stem_forms(w[:-2])
    if w.endswith("ly") and len(w) > 4:
        add(w[:-2])
        if w.endswith("ily") and len(w) > 5:
            add(w[:-3] + "y")
    return keys


def translated_word_for(word, word_table=None):
    for key in translation_candidate_keys(word):
        for table in (BUILTIN_WORDS, word_table or {}):
            hit = clean_dictionary_target(table.get(key, ""))
            if hit and hit.lower() != word.lower():
                return hit
    return ""


@functools.lru_cache(maxsize=65536)
def term_pattern(phrase):
    """The phrase's words joined by any non-alphanumeric gap, standalone, in any case."""
    text = (phrase or "").strip()
    if not text or not (text[0].isascii() and text[0].isalnum()) or not (text[-1].isascii() and text[-1].isalnum()):
        return None
    tokens = TOKEN_RE.findall(text)
    if not tokens:
        return None
    body = "[^A-Za-z0-9]+".join(re.escape(t) for t in tokens)
    return re.compile(NOT_ALNUM_BEFORE + body + NOT_ALNUM_AFTER, re.IGNORECASE)


@functools.lru_cache(maxsize=65536)
def phrase_words(source):
    return tuple(w for w in WORD_SPLIT_RE.split(source.strip().lower()) if w)


SPACE_RUN_RE = re.compile(r"[ \t]{2,}")
SPACE_BEFORE_RE = re.compile(r"\s+(?=[_.])")
SPACE_AFTER_RE = re.compile(r"(?<=[_-])\s+")
SPACE_BEFORE_JOIN_RE = re.compile(r"\s+(?=[_-])")


def compact_spacing(text):
    text = SPACE_RUN_RE.sub(" ", text)
    text = SPACE_BEFORE_RE.sub("", text)
    text = SPACE_AFTER_RE.sub("", text)
    text = SPACE_BEFORE_JOIN_RE.sub("", text)
    return text.strip()


def protect_close_distance_context(source, translation):
    """'close' among nature sounds means near, not a door closing."""
    words = set(w.lower() for w in LETTER_RUN_RE.findall(source or ""))
    if "close" not in words or (words & CLOSE_ACTION_WORDS) - {"close"} or not words & NEAR_CONTEXT_WORDS:
        return translation
    translation = CLOSE_RE.sub("近距", translation)
    return translation.replace("关闭", "近距", 1)


def _replace_phrases(output, candidates):
    for source, target in sorted(candidates, key=lambda pair: len(pair[0]), reverse=True):
        pattern = term_pattern(source)
        if pattern is None:
            continue
        lowered = output.lower()
        if all(word in lowered for word in phrase_words(source)):
            output = pattern.sub(lambda _m, t=target: t, output)
    for fmt, target in CHANNEL_FORMATS.items():
        output = term_pattern(fmt).sub(target, output)
    return output


def _replace_number_words(output, word_table):
    def translate_letters(letters):
        if len(letters) <= 2 or letters.isupper():
            return ""
        return translated_word_for(letters, word_table)

    def digits_first(match):
        hit = translate_letters(match.group(2))
        return match.group(1) + hit if hit else match.group(0)

    def letters_first(match):
        hit = translate_letters(match.group(1))
        return hit + match.group(2) if hit else match.group(0)

    output = DIGITS_LETTERS_RE.sub(digits_first, output)
    return LETTERS_DIGITS_RE.sub(letters_first, output)


def indexed_term_pass(text, phrase_index, word_table):
    tokens = list(dict.fromkeys(TOKEN_RE.findall(text.lower())))
    token_set = set(tokens)
    candidates = [(s, t) for s, t in BUILTIN_PHRASES.items() if phrase_words(s)[0] in token_set]  # nine phrases
    seen = set(s for s, _ in candidates)
    for token in tokens:
        for source, target in phrase_index.get(token, ()):
            key = source.lower()
            if key not in seen:
                seen.add(key)
                candidates.append((source, target))
    output = _replace_phrases(text, candidates)
    output = _replace_number_words(output, word_table)
    output = protect_close_distance_context(text, output)

    def word(match):
        w = match.group(0)
        lower = w.lower()
        if lower in AUDIO_EXTENSIONS:
            return w
        if lower in GLUE_WORDS:
            return ""
        return translated_word_for(w, word_table) or w

    return compact_spacing(STANDALONE_LETTERS_RE.sub(word, output))


def builtin_term_pass(text):
    output = _replace_phrases(text, list(BUILTIN_PHRASES.items()))
    output = _replace_number_words(output, None)
    output = protect_close_distance_context(text, output)

    def word(match):
        w = match.group(0)
        hit = translated_word_for(w)
        if hit:
            return hit
        return "" if w.lower() in GLUE_WORDS else w

    return compact_spacing(STANDALONE_LETTERS_RE.sub(word, output))


def clean_translation_output(text):
    text = (text or "").strip()
    if "</think>" in text:
        text = text.split("</think>", 1)[1].strip()
    if text.startswith("<think>"):
        return ""
    text = text.split("\n\n", 1)[0].strip()
    for prefix in MODEL_PREFIXES:
        if text.startswith(prefix):
            text = text[len(prefix):].strip()
    if len(text) > 4 and text.startswith("**") and text.endswith("**"):
        text = text[2:-2].strip()
    if len(text) >= 2 and text[0] in QUOTE_CHARS and text[0] == text[-1]:
        text = text[1:-1].strip()
    return text


REPEAT_RES = [re.compile("([" + CJK + "]{%d})(?:\\s*\\1)+" % size) for size in range(8, 1, -1)]
REPEAT_CHAR_RE = re.compile("([" + CJK + r"])(?:\s*\1)+")
REPEAT_NUMBER_RE = re.compile(NOT_ALNUM_BEFORE + r"(\d+)(?:\s+\1(?![A-Za-z0-9]))+" + NOT_ALNUM_AFTER)


def collapse_repeated_translation(text):
    while True:
        before = text
        for pattern in REPEAT_RES:
            text = pattern.sub(r"\1", text)
        text = REPEAT_CHAR_RE.sub(r"\1", text)
        text = REPEAT_NUMBER_RE.sub(r"\1", text)
        text = compact_spacing(text)
        if text == before:
            return text


def clean_model_text(text):
    return collapse_repeated_translation(clean_translation_output(text))

# ---------------------------------------------------------------------------------------
# File names


class Part:
    __slots__ = ("text", "translate")

    def __init__(self, text, translate):
        self.text = text
        self.translate = translate

    def __repr__(self):
        return "Part({!r}, {})".format(self.text, self.translate)

    def __eq__(self, other):
        return isinstance(other, Part) and (self.text, self.translate) == (other.text, other.translate)


def split_extension(name):
    match = EXTENSION_RE.match(name)
    return (match.group(1), match.group(2)) if match else (name, "")


def normalize_abbreviation(text):
    return re.sub(r"[^A-Za-z0-9]", "", str(text or "")).upper()


_VENDORS = None
VENDOR_FILE = os.path.join(SCRIPT_DIR, VENDOR_ABBREVIATIONS_FILE)


def load_json_file(path):
    if not os.path.exists(path):
        return None
    try:
        with open(path, "r", encoding="utf-8-sig") as handle:
            return json.load(handle)
    except Exception as exc:
        LOGGER.warning("failed to load json file %s: %s", path, exc)
        return None


def vendor_abbreviations():
    """Normalised vendor abbreviations, read once."""
    global _VENDORS
    if _VENDORS is None:
        data = load_json_file(VENDOR_FILE)
        vendors = data.get("vendors", []) if isinstance(data, dict) else []
        found = set()
        for vendor in vendors if isinstance(vendors, list) else []:
            if not isinstance(vendor, dict):
                continue
            for key in ("normalized", "abbreviation"):
                token = normalize_abbreviation(vendor.get(key))
                if len(token) >= 2:
                    found.add(token)
        _VENDORS = found
    return _VENDORS


def is_strong_vendor_token(chunk):
    if " " in chunk or not chunk:
        return False
    if CAPITAL_GROUPS_RE.fullmatch(chunk):
        return True
    return bool(re.fullmatch(r"[A-Za-z0-9-]{4,12}", chunk)) and any(c.isdigit() for c in chunk)


def is_loose_hash_token(chunk):
    # A digit tells a hash from an ordinary word such as Heavy.
    return bool(re.fullmatch(r"[A-Za-z0-9]{5,8}", chunk)) and any(c.isdigit() for c in chunk)


def is_vendor_library_token(chunk):
    if not chunk or " " in chunk or len(chunk) > 24:
        return False
    if chunk.upper() in ("NONE", "NA", "N-A", "NULL") or CAPITAL_GROUPS_RE.fullmatch(chunk):
        return True
    return bool(re.fullmatch(r"[A-Za-z0-9.-]{2,24}", chunk)) and any(c.isdigit() for c in chunk)


def is_musical_note(chunk):
    return bool(re.fullmatch(r"[A-G][#b]?", chunk))


def is_delivery_format_token(chunk):
    text = re.sub(r"[\s_-]+", " ", chunk).strip().lower()
    return text in DELIVERY_WORDS or bool(DELIVERY_NUMBER_RE.fullmatch(text))


def is_vendor_suffix_label(chunk):
    if is_vendor_library_token(chunk) or is_musical_note(chunk):
        return True
    words = chunk.split(" ")
    if len(words) < 2:
        return False
    return all(is_vendor_library_token(w) or is_strong_vendor_token(w) or w.lower() in MIC_TECHNIQUE_WORDS
               or w.lower() in CHANNEL_MODIFIERS or is_musical_note(w) for w in words)


def _strip_known_vendor(chunks):
    vendors = vendor_abbreviations()
    for position in range(len(chunks) - 2, 0, -1):
        token = normalize_abbreviation(chunks[position])
        if not token or token not in vendors:
            continue
        tail = chunks[position + 1:]
        kept = []
        while tail and is_delivery_format_token(tail[-1]):
            kept.insert(0, tail.pop())
        if tail and all(is_vendor_suffix_label(c) for c in tail):
            return chunks[:position] + kept
    return None


def _strip_shaped_suffix(chunks):
    collected = 0
    index = len(chunks) - 1
    while index >= 0:
        chunk = chunks[index]
        if is_delivery_format_token(chunk):
            if collected:
                return None
            break
        if is_strong_vendor_token(chunk):
            collected += 1
        elif collected == 0 and is_loose_hash_token(chunk) and index > 0 and is_strong_vendor_token(chunks[index - 1]):
            collected += 1
        else:
            break
        index -= 1
    if collected < 2 or collected >= len(chunks):
        return None
    return chunks[:len(chunks) - collected]


def strip_filename_vendor_suffix(name):
    stem, extension = split_extension(name)
    chunks = stem.split("_")
    if len(chunks) < 3:
        return name
    kept = _strip_known_vendor(chunks)
    if kept is None:
        kept = _strip_shaped_suffix(chunks)
    if kept is None:
        return name
    return "_".join(kept) + extension


def strip_hidden_metadata_codes(name):
    stem, extension = split_extension(name)
    stem = HIDDEN_CODE_RE.sub("", stem)
    stem = re.sub(r"[\s_-]{2,}", "_", stem)
    stem = stem.strip(" \t\r\n_-")
    stem = re.sub(r"\s+", " ", stem).strip()
    return stem + extension


def is_protected_filename_word(word):
    if not word or any(c.isdigit() for c in word) or len(word) <= 2:
        return True
    if word.isupper() and len(word) <= 4:
        return True
    if re.fullmatch(r"[A-Z]{2,}[A-Za-z]+", word) and not word.isupper():
        return True
    return not any(c in "aeiouAEIOU" for c in word)


def _chunk_parts(chunk):
    match = CHUNK_FORMAT_MODIFIER_RE.fullmatch(chunk)
    if match:
        return (_chunk_parts(match.group(1)) + [Part(match.group(2), False), Part(match.group(3), True),
                                                 Part(match.group(4), False), Part(match.group(5), True)])
    match = CHUNK_EXACT_FORMAT_MODIFIER_RE.fullmatch(chunk)
    if match:
        return [Part(match.group(1), True), Part(match.group(2), False), Part(match.group(3), True)]
    match = CHUNK_FORMAT_RE.fullmatch(chunk)
    if match:
        return _chunk_parts(match.group(1)) + [Part(match.group(2), False), Part(match.group(3), True)]
    match = CHUNK_CODE_RE.fullmatch(chunk)
    if match and match.group(1).lower() in KEPT_CATALOGUE_CODES:
        rest = _chunk_parts(match.group(3)) if match.group(3) else []
        return [Part(match.group(1), False), Part(match.group(2), False)] + rest
    return [Part(chunk, _chunk_is_translatable(chunk))]


def _chunk_is_translatable(chunk):
    if chunk in CHANNEL_FORMATS:
        return True
    if any(c.isdigit() for c in chunk) and not any(c.isspace() for c in chunk):
        return False
    return any(re.search(r"[A-Za-z]", w) and not is_protected_filename_word(w) for w in TOKEN_RE.findall(chunk))


def split_filename_translation_parts(name):
    name = strip_hidden_metadata_codes(strip_filename_vendor_suffix(name))
    stem, extension = split_extension(name)
    parts = []
    for piece in re.split(r"([_-])", stem):
        if piece in ("_", "-"):
            parts.append(Part(piece, False))
        elif piece:
            parts.extend(_chunk_parts(piece))
    if extension:
        parts.append(Part(extension, False))
    return parts


def split_chinese_filename_translation_parts(name):
    stem, extension = split_extension(name)
    parts = []
    position = 0
    for match in CHINESE_RUN_RE.finditer(stem):
        if match.start() > position:
            parts.append(Part(stem[position:match.start()], False))
        parts.append(Part(match.group(0), True))
        position = match.end()
    if position < len(stem):
        parts.append(Part(stem[position:], False))
    if extension:
        parts.append(Part(extension, False))
    return parts

# ---------------------------------------------------------------------------------------
# Dictionaries and model


SENSE_BY_CONTEXT = "sense_by_context"
SEPARATORS_RE = re.compile(r"[\s_-]+")


def _sorted_by_length(pairs):
    return sorted(pairs, key=lambda pair: len(pair[0]), reverse=True)


def _separated_out(text):
    """The text without white space, "_" and "-": a name's chunks rendered one by one still
    hold a phrase's translation across their separators."""
    return SEPARATORS_RE.sub("", text or "")


def _mixes_case(text):
    return any(c.isupper() for c in text) and any(c.islower() for c in text)


class TranslationDictionary:
    """The UCS and supplemental terms, indexed by lower-cased source and by first word."""

    def __init__(self, ucs_path, supplemental_path):
        ucs = load_json_file(ucs_path)
        ucs = ucs if isinstance(ucs, dict) else {}
        supplemental = load_json_file(supplemental_path)
        supplemental = supplemental if isinstance(supplemental, dict) else {}
        exact_entries = self._pairs(ucs.get("exactTerms"))
        cat_id_entries = self._pairs(ucs.get("catIdTerms"))
        supplemental_entries = self._pairs(supplemental.get("entries"))
        self.ucs_exact = self._first_wins(exact_entries)
        cat_id_sources = {}
        for source, target in cat_id_entries:
            cat_id_sources.setdefault(source.lower(), (source, target))
        self.cat_id = {key: target for key, (_, target) in cat_id_sources.items()}
        # CatIDs that are a plain word in capitals (RAIN, WIND, MIX): only a name in
        # capitals is that CatID; "Rain" in a file name is the word rain, not 雨_通用.
        self.capital_cat_ids = {key for key, (source, _) in cat_id_sources.items()
                                if source.isupper() and source.isalpha()}
        latest = {}
        for source, target in supplemental_entries:
            latest[source.lower()] = (source, target)
        self.supplemental = {key: target for key, (_, target) in latest.items()}
        fallback = [pair for pair in cat_id_sources.values() if _mixes_case(pair[0])]
        fallback += list(latest.values())
        fallback += exact_entries
        self.fallback_terms = _sorted_by_length(fallback)
        self.word_table = {}
        self.phrase_index = {}
        for source, target in self.fallback_terms:
            # A glue word as a name (BY of BULLETS, a fly-by) renders nothing by itself.
            if source.lower() in GLUE_WORDS:
                continue
            if ASCII_WORD_RE.fullmatch(source):
                self.word_table.setdefault(source.lower(), target)
            first = FIRST_WORD_RE.search(source.lower())
            if first:
                self.phrase_index.setdefault(first.group(0), []).append((source, target))
        self.borrowed_words = self._borrowed_words(ucs.get("entries"))
        self.context_words, self.context_phrases = self._context_words(supplemental.get("entries"))

    def _context_words(self, entries):
        """The words whose sense in a sound-effect name is set by the words beside them (the
        vocabulary's "sense_by_context" block: Train of Click Train is a series of clicks, not
        a railway), and for each the phrases of the dictionaries that hold it."""
        words = set()
        for entry in entries if isinstance(entries, list) else []:
            if isinstance(entry, dict) and entry.get("domain") == SENSE_BY_CONTEXT:
                words.add(str(entry.get("term") or "").strip().lower())
        words.discard("")
        phrases = {}
        for source, target in list(BUILTIN_PHRASES.items()) + self.fallback_terms:
            held = phrase_words(source)
            bound = set(held) & words if len(held) > 1 else set()
            pattern = term_pattern(source) if bound else None
            for word in bound if pattern else ():
                phrases.setdefault(word, []).append((pattern, _separated_out(target)))
        return words, phrases

    def leaves_sense_open(self, source, rendering):
        """A word of a name of several words whose sense the words beside it set was rendered
        by itself: no phrase the dictionaries hold covers it in the source with its
        translation in the rendering."""
        if not self.context_words:
            return False
        words = [w.lower() for w in LETTER_RUN_RE.findall(source or "") if w.lower() not in AUDIO_EXTENSIONS]
        if len(words) < 2:
            return False
        rendered = _separated_out(rendering)
        for word in words:
            key = next((k for k in translation_candidate_keys(word) if k in self.context_words), None)
            if key is None:
                continue
            if not any(pattern.search(source) and target in rendered
                       for pattern, target in self.context_phrases.get(key, ())):
                return True
        return False

    def _borrowed_words(self, entries):
        """The words whose only translation is a subcategory's Chinese name that belongs to
        its category (LARGE of BELLS is 大钟, SMALL of CREATURES 小型神话生物): the name
        carries the category, so it is no translation of the word by itself. A name that
        recurs with different Chinese names is context-bound as well."""
        names, categories = {}, set()
        for entry in entries if isinstance(entries, list) else []:
            if not isinstance(entry, dict):
                continue
            categories.add(str(entry.get("category") or "").strip().lower())
            name = str(entry.get("subcategory") or "").strip().lower()
            name_zh = str(entry.get("subcategoryZh") or "").strip()
            category_zh = set(CJK_RE.findall(str(entry.get("categoryZh") or "")))
            seen = names.setdefault(name, [set(), False])
            seen[0].add(name_zh)
            seen[1] = seen[1] or bool(set(CJK_RE.findall(name_zh)) & category_zh)
        borrowed = {}
        for name, (chinese, compound) in names.items():
            # A glue word as a name (BY of BULLETS, a fly-by) is context through and through.
            context_bound = compound or len(chinese) > 1 or name in GLUE_WORDS
            if context_bound and name not in categories and name not in self.supplemental:
                target = self.word_table.get(name) or self.ucs_exact.get(name)
                if target:
                    borrowed[name] = target
        return borrowed

    def borrows(self, source, rendering):
        """The rendering holds a word's translation that only another subcategory gives."""
        for word in LETTER_RUN_RE.findall(source or ""):
            for key in translation_candidate_keys(word):
                if clean_dictionary_target(BUILTIN_WORDS.get(key, "")):
                    break
                target = self.borrowed_words.get(key)
                if target:
                    if target in (rendering or ""):
                        return True
                    break
                if key in self.word_table:
                    break
        return False

    @staticmethod
    def _pairs(entries):
        pairs = []
        for entry in entries if isinstance(entries, list) else []:
            if not isinstance(entry, dict):
                continue
            source = str(entry.get("term") or "").strip()
            target = clean_dictionary_target(str(entry.get("translation") or ""))
            if source and target:
                pairs.append((source, target))
        return pairs

    @staticmethod
    def _first_wins(pairs):
        table = {}
        for source, target in pairs:
            table.setdefault(source.lower(), target)
        return table

    def exact(self, phrase):
        key = (phrase or "").strip().lower()
        return self.supplemental.get(key) or self.ucs_exact.get(key, "")

    def cat_id_exact(self, phrase):
        text = (phrase or "").strip()
        key = text.lower()
        if key in self.capital_cat_ids and not text.isupper():
            return ""
        return self.cat_id.get(key, "")


class NmtTranslationClient:
    """A converted OPUS-MT model, loaded on first use."""

    def __init__(self, model_dir):
        self.model_dir = model_dir
        self.loaded = False
        self.tokenizer = None
        self.translator = None

    def load(self):
        if self.loaded:
            return
        if not os.path.isdir(self.model_dir):
            raise RuntimeError("NMT model not installed: {}".format(self.model_dir))
        import ctranslate2
        from transformers import MarianTokenizer

        self.tokenizer = MarianTokenizer.from_pretrained(self.model_dir)
        self.translator = ctranslate2.Translator(self.model_dir, device="cpu", compute_type="int8",
                                                 inter_threads=4, intra_threads=4)
        self.loaded = True

    def translate_batch(self, texts):
        self.load()
        tokens = [self.tokenizer.convert_ids_to_tokens(self.tokenizer.encode(text.strip())) for text in texts]
        results = self.translator.translate_batch(tokens, beam_size=4, max_decoding_length=96)
        outputs = []
        for result in results:
            ids = self.tokenizer.convert_tokens_to_ids(result.hypotheses[0])
            outputs.append(self.tokenizer.decode(ids, skip_special_tokens=True).strip())
        return outputs


def default_model_dir():
    data_home = os.environ.get("XDG_DATA_HOME", "").strip() or os.path.join(os.path.expanduser("~"), ".local", "share")
    candidates = [os.path.join(SCRIPT_DIR, "models", DEFAULT_MODEL_NAME),
                  os.path.join(data_home, "quillmar", "AIEngine", "translate", "models", DEFAULT_MODEL_NAME)]
    return next((c for c in candidates if os.path.isdir(c)), candidates[0])


def _language(value, default):
    text = str(value).strip().lower() if value is not None else ""
    return text or default


def is_en_to_zh(src, tgt):
    return src.startswith("en") and (tgt.startswith("zh") or tgt in ("cn", "chinese"))


def is_zh_to_en(src, tgt):
    return (src.startswith("zh") or src in ("cn", "chinese")) and tgt.startswith("en")


class ItemFailure(Exception):
    pass

# ---------------------------------------------------------------------------------------
# Worker


class TranslateWorker:
    def __init__(self, base_dir=SCRIPT_DIR, out=None):
        self.out = out or sys.stdout
        self.dictionary = TranslationDictionary(os.path.join(base_dir, UCS_DICTIONARY_FILE),
                                                os.path.join(base_dir, SUPPLEMENTAL_DICTIONARY_FILE))
        self.client = None
        self.glossary_block = ""
        self.configure({})

    # Events -----------------------------------------------------------------------------

    def emit(self, event, request_id, **members):
        record = {"event": event, "request_id": request_id}
        record.update(members)
        self.out.write(json.dumps(record, ensure_ascii=False) + "\n")
        self.out.flush()

    # Per-command state ------------------------------------------------------------------

    def configure(self, command):
        self.src = _language(command.get("src"), "en")
        self.tgt = _language(command.get("tgt"), "zh")
        self.use_dictionary = bool(command["use_dictionary"]) if "use_dictionary" in command else True
        fallback = _first_present(command, "use_nmt_fallback", "useNmtFallback")
        self.use_nmt_fallback = True if fallback is None else bool(fallback)
        model = _first_present(command, "nmt_model_path", "nmtModelPath")
        self.nmt_model_path = os.path.expanduser(str(model)) if model else default_model_dir()
        self.item_cache = {}
        self.model_cache = {}
        self.rendering_cache = {}

    def model_enabled(self):
        return self.use_nmt_fallback and (is_en_to_zh(self.src, self.tgt) or is_zh_to_en(self.src, self.tgt))

    def model_client(self):
        if self.client is None or self.client.model_dir != self.nmt_model_path:
            self.client = NmtTranslationClient(self.nmt_model_path)
        return self.client

    def model_key(self, text):
        return (self.src, self.tgt, text.strip().lower())

    # Model ------------------------------------------------------------------------------

    def remember_model_output(self, source, output):
        cleaned = clean_model_text(output)
        value = cleaned if cleaned and not is_copy(source, cleaned) else ""
        self.model_cache[self.model_key(source)] = value
        return value

    def nmt_translate_text(self, text):
        text = (text or "").strip()
        if not text or not self.model_enabled():
            return ""
        key = self.model_key(text)
        if key in self.model_cache:
            return self.model_cache[key]
        try:
            output = self.model_client().translate_batch([text])[0]
        except Exception as exc:
            LOGGER.warning("NMT fallback failed for %r: %s", text, exc)
            output = ""
        return self.remember_model_output(text, output)

    # Dictionary -------------------------------------------------------------------------

    def fallback_translate(self, text):
        # The warm-up and the item both ask for the same renderings: keep them per command.
        rendering = self.rendering_cache.get(text)
        if rendering is None:
            if self.use_dictionary:
                rendering = indexed_term_pass(text, self.dictionary.phrase_index, self.dictionary.word_table)
            else:
                rendering = builtin_term_pass(text)
            self.rendering_cache[text] = rendering
        return rendering

    def exact(self, text):
        if not self.use_dictionary:
            return ""
        hit = self.dictionary.exact(text)
        # A borrowed subcategory name is no exact translation: the phrase takes the road of
        # any other phrase (the model when one is installed).
        return "" if hit and self.dictionary.borrows(text, hit) else hit

    def rendering_complete(self, source, rendering):
        """Complete, no word rendered by a name that only another subcategory gives, and no
        word whose sense its neighbours set rendered by itself."""
        return is_complete(source, rendering) and not (self.use_dictionary
                                                       and (self.dictionary.borrows(source, rendering)
                                                            or self.dictionary.leaves_sense_open(source, rendering)))

    def cat_id_exact(self, text):
        return self.dictionary.cat_id_exact(text) if self.use_dictionary else ""

    def nmt_or_dictionary_fallback(self, source, rendering):
        if self.rendering_complete(source, rendering) and is_short_phrase(source):
            return rendering
        translated = self.nmt_translate_text(source)
        if translated:
            patched = self.fallback_translate(translated)
            if (has_chinese(rendering) and not is_copy(source, rendering)
                    and len(untranslated_words(rendering)) < len(untranslated_words(patched))):
                return rendering
            return patched
        return rendering or source

    def resolved_filename_phrase(self, phrase):
        """The dictionary's translation of one file-name phrase, or None."""
        hit = self.cat_id_exact(phrase) or self.exact(phrase)
        if hit:
            return protect_close_distance_context(phrase, hit)
        rendering = self.fallback_translate(phrase)
        if self.rendering_complete(phrase, rendering) and not filename_translation_needs_fallback(phrase, rendering):
            return rendering
        return None

    def filename_parts(self, text):
        parts = split_filename_translation_parts(text)
        if self.use_dictionary:
            for part in parts:
                if not part.translate and (self.cat_id_exact(part.text) or self.exact(part.text)):
                    part.translate = True
        return parts

    def translate_filename_segments(self, text):
        parts = self.filename_parts(text)
        phrases = [p for p in parts if p.translate]
        if not phrases:
            return ""
        translations = {}
        for part in phrases:
            resolved = self.resolved_filename_phrase(part.text) if self.use_dictionary else None
            if resolved is not None:
                translations[id(part)] = resolved
        if len(translations) == len(phrases):
            return "".join(translations.get(id(p), p.text) for p in parts)
        for part in phrases:
            if id(part) not in translations:
                translations[id(part)] = self.nmt_or_dictionary_fallback(part.text, self.fallback_translate(part.text))
        return collapse_repeated_translation("".join(translations.get(id(p), p.text) for p in parts))

    def translate_chinese_filename_segments(self, text):
        parts = split_chinese_filename_translation_parts(text)
        if not any(p.translate for p in parts):
            return text
        pieces = []
        for part in parts:
            if not part.translate:
                pieces.append(part.text)
                continue
            translated = self.nmt_translate_text(part.text)
            if not translated:
                raise ItemFailure("中译英文件名 AI 模型未返回可用结果")
            if has_chinese(translated):
                raise ItemFailure("中译英文件名 AI 结果仍包含中文")
            pieces.append(translated)
        return "".join(pieces)

    def dictionary_translation_for_text(self, text, field):
        hit = (self.cat_id_exact(text) or self.exact(text)) if field == "filename_tr" else self.exact(text)
        if hit:
            return protect_close_distance_context(text, hit)
        if field == "filename_tr":
            return self.translate_filename_segments(text) or self.fallback_translate(text)
        return self.nmt_or_dictionary_fallback(text, self.fallback_translate(text))

    # Items ------------------------------------------------------------------------------

    def item_key(self, text, field):
        return (self.src, self.tgt, field, text.lower(), self.use_dictionary)

    def translate_item(self, item):
        text = _text(item.get("text")).strip()
        if not text:
            raise ItemFailure("text is empty")
        field = _text(item.get("field")).strip()
        key = self.item_key(text, field)
        if key in self.item_cache:
            return self.item_cache[key]
        if is_zh_to_en(self.src, self.tgt):
            result = self.translate_chinese_to_english(text, field)
        else:
            result = self.dictionary_translation_for_text(text, field)
        self.item_cache[key] = result
        return result

    def translate_chinese_to_english(self, text, field):
        if field == "filename_tr":
            result = self.translate_chinese_filename_segments(text)
        else:
            result = self.nmt_translate_text(text)
        if not result:
            raise ItemFailure("中译英 AI 模型未返回可用结果")
        if field == "query" and has_chinese(result):
            raise ItemFailure("中译英 AI 结果仍包含中文")
        return result

    def is_dictionary_complete(self, item, translation):
        text = _text(item.get("text")).strip()
        complete = self.rendering_complete(text, translation)
        if complete and _text(item.get("field")).strip() == "filename_tr":
            complete = not filename_translation_needs_fallback(text, translation)
        return complete

    # Warm-up ----------------------------------------------------------------------------

    def model_candidates(self, text, field):
        if is_zh_to_en(self.src, self.tgt):
            if field == "filename_tr":
                return [p.text for p in split_chinese_filename_translation_parts(text) if p.translate]
            return [text]
        if field != "filename_tr":
            if self.exact(text):
                return []
            if self.rendering_complete(text, self.fallback_translate(text)) and is_short_phrase(text):
                return []
            return [text]
        if self.cat_id_exact(text) or self.exact(text):
            return []
        phrases = [p.text for p in self.filename_parts(text) if p.translate]
        if not self.use_dictionary:
            return phrases
        return [p for p in phrases if self.resolved_filename_phrase(p) is None]

    def collect_model_texts(self, items):
        texts = []
        seen = set()
        for item in items:
            text = _text(item.get("text")).strip()
            if not text:
                continue
            for candidate in self.model_candidates(text, _text(item.get("field")).strip()):
                candidate = candidate.strip()
                key = self.model_key(candidate)
                if candidate and key not in self.model_cache and key not in seen:
                    seen.add(key)
                    texts.append(candidate)
        return texts

    def prewarm_nmt_translation_cache(self, items):
        if not self.model_enabled():
            return
        try:
            texts = self.collect_model_texts(items)
        except Exception as exc:
            LOGGER.warning("NMT batch candidate collection failed: %s", exc)
            return
        if len(texts) < 2:
            return
        try:
            outputs = self.model_client().translate_batch(texts)
        except Exception as exc:
            LOGGER.warning("NMT batch prewarm failed; falling back to individual calls: %s", exc)
            return
        if len(outputs) != len(texts):
            LOGGER.warning("NMT batch returned %d results for %d inputs; falling back for missing items",
                           len(outputs), len(texts))
        for source, output in zip(texts, outputs):
            self.remember_model_output(source, output)

    def translate_items_batch_fast(self, items):
        """Each item's (translation, error, dictionaryComplete), in input order."""
        self.prewarm_nmt_translation_cache(items)
        outcomes = []
        for item in items:
            try:
                translation = self.translate_item(item)
                outcomes.append((translation, None, self.is_dictionary_complete(item, translation)))
            except Exception as exc:
                outcomes.append(("", str(exc) or type(exc).__name__, False))
        return outcomes

    # Commands ---------------------------------------------------------------------------

    def handle(self, command):
        """Runs one command; True when the worker should end."""
        name = command.get("command")
        request_id = command.get("id")
        if name == "ping":
            self.emit("pong", request_id)
        elif name == "translate_batch":
            self.translate_batch(command)
        elif name == "shutdown":
            self.emit("shutdown", request_id)
            return True
        else:
            self.emit("error", request_id, message="unknown command: {}".format(name), detail=None)
        return False

    def translate_batch(self, command):
        request_id = command.get("id")
        items = command.get("items")
        if not isinstance(items, list) or not items:
            raise ValueError("items must be a non-empty array")
        items = [item if isinstance(item, dict) else {} for item in items]
        self.configure(command)
        output_path = _absolute_path(command.get("output_path"))
        control_path = _text(command.get("control_path")).strip()
        glossary = terminology.load_glossary(_text(command.get("glossary_path")).strip())
        self.glossary_block = terminology.build_glossary_prompt(glossary, [_text(i.get("text")) for i in items])
        total = len(items)
        size = _batch_size(command, total)
        results = []
        failed = 0
        done = 0
        for start in range(0, total, size):
            batch = items[start:start + size]
            self.wait_while_paused(control_path, request_id, done, total)
            self.emit("batch_started", request_id, done=done, total=total, batch_size=len(batch),
                      value=done / total)
            began = time.perf_counter()
            outcomes = self.translate_items_batch_fast(batch)
            elapsed = round((time.perf_counter() - began) * 1000.0, 1)
            batch_items = []
            for item, (translation, error, complete) in zip(batch, outcomes):
                done += 1
                if error is not None:
                    failed += 1
                    LOGGER.warning("translate item failed: %s: %s", _text(item.get("id")), error)
                results.append(result_object(item, translation, error, complete))
                batch_items.append(batch_item_object(item, translation, error, complete, elapsed))
            self.emit("batch_done", request_id, items=batch_items, done=done, total=total, value=done / total)
            self.emit("progress", request_id, done=done, total=total, value=done / total)
        if output_path:
            write_result_file(output_path, request_id, results, failed)
        self.emit("done", request_id, results=results, failed=failed)
        if output_path:
            self.emit("generated", request_id, output_path=output_path)

    def wait_while_paused(self, control_path, request_id, done, total):
        if not control_path or not control_says_paused(control_path):
            return
        self.emit("paused", request_id, done=done, total=total)
        while control_says_paused(control_path):
            time.sleep(0.2)
        self.emit("resumed", request_id, done=done, total=total)


def _first_present(command, *keys):
    for key in keys:
        if command.get(key) is not None:
            return command[key]
    return None


def _text(value):
    return "" if value is None else str(value)


def _absolute_path(value):
    text = _text(value).strip()
    return os.path.realpath(os.path.expanduser(text)) if text else ""


def _batch_size(command, total):
    value = _first_present(command, "batch_size", "batchSize")
    try:
        size = int(value) if value is not None and not isinstance(value, bool) else 0
    except (TypeError, ValueError):
        size = 0
    if size == 0:
        return total
    return max(size, 1)


def control_says_paused(path):
    try:
        with open(path, "r", encoding="utf-8") as handle:
            data = json.load(handle)
    except Exception:
        return False
    return isinstance(data, dict) and data.get("paused") is True


def result_object(item, translation, error, complete):
    record = {"id": _text(item.get("id")), "field": _text(item.get("field"))}
    if error is None:
        record.update(text=translation, ok=True, provider="local", dictionaryComplete=complete)
    else:
        record.update(text="", ok=False, error=error, provider="local")
    return record


def batch_item_object(item, translation, error, complete, elapsed_ms):
    record = {"id": _text(item.get("id")), "field": _text(item.get("field"))}
    if error is None:
        record.update(text=translation, ok=True, provider="local", dictionaryComplete=complete,
                      src_chars=len(_text(item.get("text"))), elapsed_ms=elapsed_ms)
    else:
        record.update(text="", ok=False, error=error, provider="local", elapsed_ms=elapsed_ms)
    return record


def write_result_file(path, request_id, results, failed):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump({"request_id": request_id, "items": results, "failed": failed}, handle, ensure_ascii=False,
                  indent=2)


def setup_logging():
    level_name = os.environ.get("QUILLMAR_TRANSLATE_LOG_LEVEL", "INFO").strip().upper() or "INFO"
    level = logging.getLevelName(level_name)
    logging.basicConfig(level=level if isinstance(level, int) else logging.INFO, format=LOG_FORMAT,
                        stream=sys.stderr)


def set_proxy_defaults():
    os.environ.setdefault("NO_PROXY", "127.0.0.1,localhost,::1")
    os.environ.setdefault("no_proxy", os.environ["NO_PROXY"])


def main():
    sys.stdin.reconfigure(encoding="utf-8", errors="replace")
    sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
    setup_logging()
    set_proxy_defaults()
    worker = TranslateWorker()
    while True:
        line = sys.stdin.readline()
        if not line:
            return 0
        if not line.strip():
            continue
        command = None
        try:
            command = json.loads(line)
            if not isinstance(command, dict):
                raise ValueError("a command must be a JSON object")
            if worker.handle(command):
                return 0
        except Exception:
            request_id = command.get("id") if isinstance(command, dict) else None
            worker.emit("error", request_id, message="翻译失败", detail=traceback.format_exc())


if __name__ == "__main__":
    sys.exit(main())
