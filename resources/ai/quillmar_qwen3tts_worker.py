#!/usr/bin/env python3
"""Quillmar Qwen3-TTS worker.

Clones a voice from a reference recording and its exact transcript through mlx-audio's
Qwen3-TTS 0.6B Base model. Speaks one JSON object per line: commands on standard input,
events on standard output. The model is loaded on the first "load" or "generate" and kept
for the life of the process.
"""

import argparse
import inspect
import json
import logging
import logging.handlers
import os
import re
import sys
import time
import traceback
from pathlib import Path

ENGINE_NAME = "Qwen3-TTS"
LOGGER_NAME = "quillmar_qwen3tts"
LOG_FILE_NAME = "qwen3tts_worker.log"
DEFAULT_OUTPUT_NAME = "quillmar_qwen3tts.wav"
LOG_MAX_BYTES = 10 * 1024 * 1024
LOG_BACKUPS = 3
DEFAULT_LANGUAGE = "auto"
DEFAULT_MAX_TOKENS = 4096
MAX_TOKENS_LIMIT = 8192
# Fixed sampling: the model is run as its makers tuned it, never from the request.
TEMPERATURE = 0.9
TOP_K = 50
TOP_P = 1.0
REPETITION_PENALTY = 1.5
MLX_AUDIO_MISSING_HINT = "请确认使用的是模型自带的 arm64 .venv（仅 Apple Silicon 支持）。"

# Protocol lines go to the real standard output only; anything a library prints through
# sys.stdout lands on standard error, so it can never break the framing.
_PROTOCOL_OUT = sys.stdout
sys.stdout = sys.stderr

LOGGER = None


# ---- logging ---------------------------------------------------------------------------

_HOME_PATTERNS = (
    (re.compile(r"(/Users/|/home/)[^/]+"), r"\1<user>"),
    (re.compile(r"([Cc]:\\[Uu][Ss][Ee][Rr][Ss]\\)[^\\]+"), r"\1<user>"),
)


def sanitize_for_log(value):
    """The value with the user name of home-folder paths replaced, at any depth."""
    if isinstance(value, str):
        for pattern, replacement in _HOME_PATTERNS:
            value = pattern.sub(replacement, value)
        return value
    if isinstance(value, dict):
        return {key: sanitize_for_log(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [sanitize_for_log(item) for item in value]
    return value


def log_folder():
    state = os.environ.get("XDG_STATE_HOME", "").strip()
    base = Path(state) if state else Path.home() / ".local" / "state"
    return base / "quillmar" / "logs"


def setup_logging():
    global LOGGER
    name = LOGGER_NAME
    file_name = LOG_FILE_NAME
    try:
        folder = log_folder()
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / file_name
        handler = logging.handlers.RotatingFileHandler(
            str(path), maxBytes=LOG_MAX_BYTES, backupCount=LOG_BACKUPS, encoding="utf-8"
        )
        handler.setFormatter(logging.Formatter("%(asctime)s [%(levelname)s] %(message)s", "%Y-%m-%d %H:%M:%S"))
        logger = logging.getLogger(name)
        logger.setLevel(logging.INFO)
        logger.propagate = False
        logger.addHandler(handler)
        LOGGER = logger
        log_info(f"{ENGINE_NAME} worker started, log file: {path}")
    except Exception as exc:  # the worker runs on without a log
        sys.stderr.write(f"Warning: failed to setup logging: {exc}\n")
        sys.stderr.flush()
        LOGGER = None


def log_info(message):
    if LOGGER is not None:
        LOGGER.info(sanitize_for_log(message))


def log_warning(message):
    if LOGGER is not None:
        LOGGER.warning(sanitize_for_log(message))


def log_error(message):
    if LOGGER is not None:
        LOGGER.error(sanitize_for_log(message))


def log_critical(message):
    if LOGGER is not None:
        LOGGER.critical(sanitize_for_log(message))


# ---- events ----------------------------------------------------------------------------


def emit(event, **fields):
    payload = {"event": event}
    payload.update(fields)
    _PROTOCOL_OUT.write(json.dumps(payload, ensure_ascii=False) + "\n")
    _PROTOCOL_OUT.flush()
    log_info(json.dumps(sanitize_for_log(payload), ensure_ascii=False))
    if event == "error":
        log_error(f"Error: {payload.get('message')}")
        for line in str(payload.get("detail") or "").splitlines():
            if line.strip():
                log_error(f"  {line}")


def error(message, request_id, detail):
    emit("error", request_id=request_id, message=message, detail=detail)


def perf(stage, started=None, **fields):
    payload = {"stage": stage}
    if started is not None:
        payload["elapsed_ms"] = round((time.perf_counter() - started) * 1000.0, 1)
    payload.update(fields)
    emit("perf", **payload)


# ---- environment and CPU threads -------------------------------------------------------


def set_environment_defaults():
    os.environ.setdefault("GRADIO_ANALYTICS_ENABLED", "False")
    os.environ.setdefault("NO_PROXY", "127.0.0.1,localhost,::1")
    os.environ.setdefault("no_proxy", os.environ["NO_PROXY"])
    os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")
    # Models load from local folders only: nothing may be fetched from a model hub.
    os.environ.setdefault("HF_HUB_OFFLINE", "1")
    os.environ.setdefault("TRANSFORMERS_OFFLINE", "1")


def positive_int(text):
    try:
        value = int(str(text).strip())
    except (TypeError, ValueError):
        return None
    return value if value > 0 else None


def resolve_cpu_threads():
    for name in ("QUILLMAR_AI_CPU_THREADS", "QWEN3TTS_CPU_THREADS"):
        value = positive_int(os.environ.get(name))
        if value is not None:
            return {"cpu_threads": value, "cpu_thread_source": name}
    return {"cpu_threads": max(1, os.cpu_count() or 1), "cpu_thread_source": "os.cpu_count"}


def apply_thread_environment(count):
    for name in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                 "VECLIB_MAXIMUM_THREADS"):
        os.environ.setdefault(name, str(count))
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")


def output_path_of(request):
    path = str(request.get("output_path") or "").strip()
    if not path:
        path = str(Path.cwd() / "outputs" / DEFAULT_OUTPUT_NAME)
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    return path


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
        output_path = output_path_of(request)
        text = str(request.get("text") or "").strip()
        if not text:
            raise ValueError("missing text")
        reference = str(request.get("reference_audio") or "").strip()
        if not reference:
            raise ValueError("Qwen3-TTS 需要参考音频。")
        if not Path(reference).is_file():
            raise FileNotFoundError(f"参考音频不存在：{reference}")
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


def handle_line(worker, line):
    request = None
    try:
        request = json.loads(line)
        request_id = request.get("id") if isinstance(request, dict) else None
        command = request.get("command") if isinstance(request, dict) else None
        if command == "ping":
            emit("pong", request_id=request_id)
        elif command == "load":
            worker.load()
            emit("loaded", request_id=request_id)
        elif command == "generate":
            worker.generate(request, request_id)
        elif command == "shutdown":
            emit("shutdown", request_id=request_id)
            log_info("Worker shutting down normally")
            return False
        else:
            error(f"unknown command: {command}", request_id, None)
    except Exception:
        detail = traceback.format_exc()
        request_id = request.get("id") if isinstance(request, dict) else None
        log_error("Failed request: " + json.dumps(sanitize_for_log(request), ensure_ascii=False))
        error("生成失败", request_id, detail)
    return True


def command_loop(worker):
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        if not handle_line(worker, line):
            return


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Quillmar Qwen3-TTS worker")
    parser.add_argument("--model-dir", required=True)
    return parser.parse_args(argv)


def main(argv=None):
    setup_logging()
    try:
        set_environment_defaults()
        args = parse_arguments(argv)
        threads = resolve_cpu_threads()
        apply_thread_environment(threads["cpu_threads"])
        log_info(f"Worker starting with model_dir={args.model_dir}")
        log_info(f"CPU parallelism config: {threads}")
        model_dir = str(Path(args.model_dir).expanduser().resolve())
        worker = Qwen3TTSWorker(model_dir)
        emit("ready", model_dir=model_dir, cpu_threads=threads["cpu_threads"],
             cpu_thread_source=threads["cpu_thread_source"])
        command_loop(worker)
        return 0
    except SystemExit:
        raise
    except BaseException as exc:
        detail = traceback.format_exc()
        log_critical(f"Worker crashed: {exc}")
        error("语音服务异常退出", None, detail)
        return 1


if __name__ == "__main__":
    sys.exit(main())
