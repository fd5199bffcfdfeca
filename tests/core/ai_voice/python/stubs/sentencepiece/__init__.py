import os

_mode = os.environ.get("STUB_SENTENCEPIECE", "native")
if _mode == "missing":
    raise ModuleNotFoundError("No module named 'sentencepiece'", name="sentencepiece")
if _mode == "native_failure":
    raise ImportError("dlopen(_sentencepiece.so): Symbol not found: __ZNSt3__1 (sentencepiece)")
if _mode == "other_failure":
    raise ImportError("sentencepiece is broken in another way")


class SentencePieceProcessor:
    pass
