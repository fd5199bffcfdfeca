"""Stand-in for CTranslate2's Translator: answers from a table of source text -> output.

STUB_CT2_TABLE  JSON file {source: output}; a text missing from it comes back unchanged
STUB_CT2_FAIL   "1": every translate_batch call raises
STUB_CT2_SHORT  n: a call of more than one text returns n results fewer
STUB_CT2_DELAY  seconds each translate_batch call waits first (a batch slow enough to be seen
                while it runs)
STUB_CT2_AWAIT  a path each translate_batch call first waits for a file at (the test's
                go-ahead, for a batch seen running whatever the machine's pace)
STUB_CALLS      JSON-lines file each construction and call is appended to
"""
import json
import os
import time


def _record(call, **members):
    path = os.environ.get("STUB_CALLS")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(dict(call=call, **members), ensure_ascii=False) + "\n")


def _table():
    path = os.environ.get("STUB_CT2_TABLE")
    if not path or not os.path.exists(path):
        return {}
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


class TranslationResult:
    def __init__(self, tokens):
        self.hypotheses = [tokens]


class Translator:
    def __init__(self, model_path, **options):
        self.model_path = model_path
        _record("Translator", model_path=model_path, options=options)

    def translate_batch(self, source, **options):
        texts = ["".join(token for token in tokens if token != "</s>") for tokens in source]
        _record("translate_batch", texts=texts, options=options)
        go_ahead = os.environ.get("STUB_CT2_AWAIT")
        while go_ahead and not os.path.exists(go_ahead):
            time.sleep(0.01)
        delay = float(os.environ.get("STUB_CT2_DELAY", "0") or 0)
        if delay > 0:
            time.sleep(delay)
        if os.environ.get("STUB_CT2_FAIL") == "1":
            raise RuntimeError("stub translator failure")
        table = _table()
        outputs = [table.get(text, text) for text in texts]
        short = int(os.environ.get("STUB_CT2_SHORT", "0") or 0)
        if short and len(outputs) > 1:
            outputs = outputs[:len(outputs) - short]
        return [TranslationResult(list(output) + ["</s>"]) for output in outputs]
