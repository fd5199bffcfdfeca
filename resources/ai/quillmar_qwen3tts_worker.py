#!/usr/bin/env python3
"""Quillmar Qwen3-TTS worker.

Clones a voice from a reference recording and its exact transcript through mlx-audio's
Qwen3-TTS 0.6B Base model. Speaks one JSON object per line: commands on standard input,
events on standard output. The model is loaded on the first "load" or "generate" and kept
for the life of the process.
"""

import inspect
import re
import sys
import time

from quillmar_voice_worker_common import emit, log_info, log_warning, output_path_of, perf, ready, request_text, \
    required_reference, run_worker, start_from_arguments

ENGINE_NAME = "Qwen3-TTS"
LOGGER_NAME = "quillmar_qwen3tts"
LOG_FILE_NAME = "qwen3tts_worker.log"
DEFAULT_OUTPUT_NAME = "quillmar_qwen3tts.wav"
DEFAULT_LANGUAGE = "auto"
DEFAULT_MAX_TOKENS = 4096
MAX_TOKENS_LIMIT = 8192
# Fixed sampling: the model is run as its makers tuned it, never from the request.
TEMPERATURE = 0.9
TOP_K = 50
TOP_P = 1.0
REPETITION_PENALTY = 1.5
MLX_AUDIO_MISSING_HINT = "请确认使用的是模型自带的 arm64 .venv（仅 Apple Silicon 支持）。"


def parse_max_tokens(value):
    """The token budget and whether it came from the request or the default."""
    if value is None or (isinstance(value, str) and not value.strip()):
        return DEFAULT_MAX_TOKENS, "default"
    if isinstance(value, bool):
        raise ValueError("max_tokens must be a positive integer")
    if isinstance(value, int):
        number = value
    elif isinstance(value, str) and re.fullmatch(r"[+-]?\d+", value.strip()):
        number = int(value.strip())
    else:
        raise ValueError("max_tokens must be a positive integer")
    if number <= 0:
        raise ValueError("max_tokens must be a positive integer")
    return min(number, MAX_TOKENS_LIMIT), "request"


def apply_legacy_sampling_fix():
    """Keeps the top-k/top-p filter from ending an utterance mid-syllable; whether it wrapped."""
    try:
        from mlx_audio.tts.models.qwen3_tts.qwen3_tts import Model
    except Exception:
        return False
    if getattr(Model, "_quillmar_eos_sampling_fixed", False):
        return True
    wrapped = False
    for name in ("_sample_token", "_sample_token_batch"):
        method = getattr(Model, name, None)
        if method is None:
            continue
        try:
            signature = inspect.signature(method)
        except (TypeError, ValueError):
            continue
        if "eos_token_id" not in signature.parameters:
            continue

        def make_wrapper(original, signature):
            def without_eos(*args, **kwargs):
                bound = signature.bind(*args, **kwargs)
                bound.arguments["eos_token_id"] = None
                return original(*bound.args, **bound.kwargs)
            return without_eos

        setattr(Model, name, make_wrapper(method, signature))
        wrapped = True
    if wrapped:
        Model._quillmar_eos_sampling_fixed = True
    return wrapped


class Qwen3TTSWorker:
    def __init__(self, model_dir):
        self.model_dir = model_dir
        self.model = None
        self.mx = None

    def load(self):
        if self.model is not None:
            return self.model
        started = time.perf_counter()
        perf("qwen3tts.worker.load.start", model_dir=self.model_dir)
        try:
            import mlx.core as mx
            from mlx_audio.tts.utils import load_model
        except Exception as exc:
            raise RuntimeError(f"无法导入 mlx-audio: {exc}\n{MLX_AUDIO_MISSING_HINT}") from exc
        patched = apply_legacy_sampling_fix()
        model = load_model(self.model_dir)
        model_type = getattr(getattr(model, "config", None), "tts_model_type", "base")
        tokenizer = getattr(model, "speech_tokenizer", None)
        has_encoder = bool(tokenizer is not None and getattr(tokenizer, "has_encoder", False))
        if model_type != "base" or not has_encoder:
            raise RuntimeError(f"当前模型不具备音色克隆所需的语音编码器（model_type={model_type!r}, "
                               f"has_encoder={has_encoder}）。")
        log_info(f"Qwen3-TTS sampling compatibility: legacy_eos_patch={patched}")
        self.mx = mx
        self.model = model
        perf("qwen3tts.worker.load.done", started)
        return model

    def generate(self, request, request_id):
        started = time.perf_counter()
        output_path = output_path_of(request, DEFAULT_OUTPUT_NAME)
        text = request_text(request)
        reference = required_reference(request, "Qwen3-TTS 需要参考音频。")
        prompt_text = str(request.get("prompt_text") or "").strip()
        if not prompt_text:
            raise ValueError("Qwen3-TTS 需要参考音频文字稿。")
        language = str(request.get("language") or "").strip() or DEFAULT_LANGUAGE
        max_tokens, max_tokens_source = parse_max_tokens(request.get("max_tokens"))
        model = self.load()
        self.mx.random.seed(int(request.get("seed") or 0))
        emit("generate_progress", request_id=request_id, value=0.05, desc="Qwen3-TTS 已加载，开始生成")
        perf("qwen3tts.worker.generate.start", request_id=request_id, text_chars=len(text),
             prompt_text_chars=len(prompt_text), max_tokens=max_tokens, max_tokens_source=max_tokens_source)
        audio, sample_rate, chunk_count, token_count = self.synthesize(model, text, reference, prompt_text, language,
                                                                       max_tokens)
        reached = token_count is not None and token_count >= max_tokens
        emit("generate_progress", request_id=request_id, value=0.92, desc="Qwen3-TTS 正在写入输出")
        from mlx_audio.audio_io import write as write_audio
        write_audio(output_path, audio, sample_rate, format="wav")
        perf("qwen3tts.worker.generate.done", started, request_id=request_id, output_path=output_path,
             audio_samples=int(audio.shape[0]), duration_seconds=round(audio.shape[0] / sample_rate, 3),
             chunk_count=chunk_count, token_count=token_count, max_tokens=max_tokens, reached_max_tokens=reached)
        if reached:
            log_warning("Qwen3-TTS generation reached max_tokens; output may still be truncated "
                        f"(token_count={token_count}, max_tokens={max_tokens})")
        emit("generated", request_id=request_id, output_path=output_path)

    def synthesize(self, model, text, reference, prompt_text, language, max_tokens):
        import numpy as np
        chunks = []
        sample_rate = None
        token_count = None
        for chunk in model.generate(text=text, ref_audio=reference, ref_text=prompt_text, lang_code=language,
                                    max_tokens=max_tokens, temperature=TEMPERATURE, top_k=TOP_K, top_p=TOP_P,
                                    repetition_penalty=REPETITION_PENALTY, verbose=False):
            rate = int(chunk.sample_rate)
            if sample_rate is None:
                sample_rate = rate
            elif rate != sample_rate:
                raise RuntimeError("模型返回了不一致的采样率")
            chunks.append(np.asarray(chunk.audio, dtype=np.float32).reshape(-1))
            tokens = getattr(chunk, "token_count", None)
            if isinstance(tokens, int) and not isinstance(tokens, bool) and tokens > 0:
                token_count = (token_count or 0) + tokens
        if not chunks:
            raise RuntimeError("模型没有返回任何音频")
        return np.concatenate(chunks), sample_rate, len(chunks), token_count


def start(argv):
    model_dir, threads = start_from_arguments("Quillmar Qwen3-TTS worker", "QWEN3TTS_CPU_THREADS", argv)
    worker = Qwen3TTSWorker(model_dir)
    ready(model_dir, threads)
    return worker


def main(argv=None):
    return run_worker(ENGINE_NAME, LOGGER_NAME, LOG_FILE_NAME, lambda: start(argv))


if __name__ == "__main__":
    sys.exit(main())
