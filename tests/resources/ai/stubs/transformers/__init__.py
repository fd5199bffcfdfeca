"""Stand-in for transformers' MarianTokenizer: one token per character, id = code point,
0 = the end-of-sentence token, so encoding and decoding round-trip any text."""
import json
import os

EOS = "</s>"


class MarianTokenizer:
    def __init__(self, path):
        self.path = path

    @classmethod
    def from_pretrained(cls, path, **options):
        calls = os.environ.get("STUB_CALLS")
        if calls:
            with open(calls, "a", encoding="utf-8") as handle:
                handle.write(json.dumps({"call": "MarianTokenizer.from_pretrained", "path": str(path)}) + "\n")
        return cls(path)

    def encode(self, text):
        return [ord(c) for c in text] + [0]

    def convert_ids_to_tokens(self, ids):
        return [EOS if i == 0 else chr(i) for i in ids]

    def convert_tokens_to_ids(self, tokens):
        return [0 if t == EOS else ord(t) for t in tokens]

    def decode(self, ids, skip_special_tokens=False):
        return "".join(chr(i) for i in ids if i or not skip_special_tokens).replace("\0", EOS)
