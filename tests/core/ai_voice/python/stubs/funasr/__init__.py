import os

from stub_record import record


class AutoModel:
    def __init__(self, **kwargs):
        record("funasr.AutoModel", **kwargs)

    def generate(self, **kwargs):
        record("funasr.generate", **kwargs)
        text = os.environ.get("STUB_ASR_TEXT", "<|zh|><|NEUTRAL|><|Speech|>你好世界")
        return [{"text": text}] if text != "<none>" else []
