"""Glossary files of the translate worker: a map from source term to target term, and
the prompt block that lists the terms a batch of texts uses.

Messages go to standard error: standard output of the worker carries only event lines.
"""
import contextlib
import csv
import io
import os
import sys

GLOSSARY_HEADER = "\n\n【术语表】请严格按照以下术语对照翻译，遇到这些词语时使用指定译文：\n"
SNIFF_CHARS = 4096


def _usable(value):
    text = "" if value is None else str(value).strip()
    return "" if text.lower() == "nan" else text


def _read_spreadsheet(path):
    import pandas  # only Excel glossaries need it

    frame = pandas.read_excel(path, header=None, dtype=str)
    terms = {}
    for row in frame.itertuples(index=False):
        if len(row) < 2:
            continue
        source, target = _usable(row[0]), _usable(row[1])
        if source and target:
            terms[source] = target
    return terms


def _read_delimited(text, delimiter):
    terms = {}
    for row in csv.reader(io.StringIO(text), delimiter=delimiter):
        if len(row) < 2:
            continue
        source, target = row[0].strip(), row[1].strip()
        if source and target:
            terms[source] = target
    return terms


def _read_lines(text):
    terms = {}
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        separator = next((sep for sep in ("\t", "=", ":") if sep in line), None)
        if separator is None:
            continue
        source, target = line.split(separator, 1)
        source, target = source.strip(), target.strip()
        if source and target:
            terms[source] = target
    return terms


def _read_text(path):
    with open(path, "r", encoding="utf-8-sig") as handle:
        text = handle.read()
    head = text[:SNIFF_CHARS]
    if "\t" in head:
        return _read_delimited(text, "\t")
    if "," in head:
        return _read_delimited(text, ",")
    return _read_lines(text)


def load_glossary(path):
    """The glossary in the file at path; empty when there is none or it cannot be read."""
    if not path or not os.path.exists(path):
        return {}
    try:
        with contextlib.redirect_stdout(sys.stderr):
            if os.path.splitext(str(path))[1].lower() in (".xlsx", ".xls"):
                return _read_spreadsheet(path)
            return _read_text(path)
    except Exception as exc:  # a broken glossary never stops a run
        print("[Terminology] Failed to load {}: {}".format(path, exc), file=sys.stderr)
        return {}


def build_glossary_prompt(glossary, texts=None, max_terms=60):
    """The block listing the glossary terms, those the texts use first."""
    if not glossary:
        return ""
    terms = sorted(glossary.items(), key=lambda pair: len(pair[0]), reverse=True)
    if texts:
        joined = " ".join(str(text) for text in texts).lower()
        used = [pair for pair in terms if pair[0].lower() in joined]
        if used:
            terms = used
    lines = ["{} = {}".format(source, target) for source, target in terms[:max_terms]]
    return GLOSSARY_HEADER + "\n".join(lines)
