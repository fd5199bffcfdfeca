"""The model class whose sampling the worker's legacy fix wraps."""
import os
import types

from stub_record import record


class Model:
    def __init__(self):
        self.config = types.SimpleNamespace(tts_model_type=os.environ.get("STUB_QWEN_MODEL_TYPE", "base"))
        has_encoder = os.environ.get("STUB_QWEN_HAS_ENCODER", "1") == "1"
        self.speech_tokenizer = types.SimpleNamespace(has_encoder=has_encoder)

    def _sample_token(self, logits, eos_token_id=7):
        return eos_token_id

    def _sample_token_batch(self, logits, eos_token_id=7):
        return eos_token_id

    def generate(self, **kwargs):
        record("qwen.generate", **kwargs)
        record("qwen.sampled_eos", value=self._sample_token([0.0]))
        # "rate:samples:tokens" per chunk, comma separated
        for spec in os.environ.get("STUB_QWEN_CHUNKS", "24000:4:3").split(","):
            if not spec:
                continue
            rate, samples, tokens = spec.split(":")
            yield types.SimpleNamespace(sample_rate=int(rate), audio=[0.5] * int(samples),
                                        token_count=int(tokens) if tokens else None)
