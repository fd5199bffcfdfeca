#!/usr/bin/env python3
"""Quillmar IndexTTS2 worker.

Clones a voice with emotion control through the MLX pipeline `apple_mlx` that ships in
the model folder; Apple Silicon only. Speaks one JSON object per line: commands on
standard input, events on standard output. The pipeline is loaded on the first "load" or
"generate" and kept for the life of the process.
"""

import json
import math
import platform
import re
import sys
import time
from pathlib import Path

from quillmar_voice_worker_common import emit, holds_files, output_path_of, perf, ready, request_text, \
    required_reference, run_worker, start_from_arguments

ENGINE_NAME = "IndexTTS2"
LOGGER_NAME = "quillmar_indextts2"
LOG_FILE_NAME = "indextts2_worker.log"
DEFAULT_OUTPUT_NAME = "quillmar_indextts2.wav"
SAMPLE_RATE = 22050
APPLE_SILICON_ONLY = "IndexTTS2 仅支持 Apple Silicon。"
NATIVE_WEIGHTS_MISSING = "IndexTTS2 原生权重不完整。请先在模型目录运行 python -m apple_mlx.convert_native --model-dir ."
MLX_BACKEND_HINT = "请确认使用的是模型目录自带的 Apple Silicon .venv，并且已安装 mlx。"
MODEL_FILES = (
    "config.yaml",
    "bpe.model",
    "apple_mlx/native_pipeline.py",
    "apple_mlx/weights/gpt_full/manifest.json",
    "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
    "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
    "apple_mlx/weights/native/campplus/weights-0000.safetensors",
    "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
    "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
    "hf_cache/models--facebook--w2v-bert-2.0/blobs/eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
    "hf_cache/models--amphion--MaskGCT/blobs/ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2",
)
# Sampling overrides: (key, kind, default); a value that is absent, not positive or not of
# its kind falls back to the default.
SAMPLING = (
    ("max_mel_tokens", "int", 1500),
    ("temperature", "float", 0.8),
    ("top_k", "int", 30),
    ("top_p", "float", 0.8),
    ("repetition_penalty", "float", 10.0),
    ("diffusion_steps", "int", 25),
)
DEFAULT_CFG_RATE = 0.7


def require_apple_silicon():
    if platform.system() != "Darwin" or platform.machine().lower() not in ("arm64", "aarch64"):
        raise RuntimeError(APPLE_SILICON_ONLY)


def clamp_unit(value):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return 0.0
    if math.isnan(number):
        return 0.0
    return min(1.0, max(0.0, number))


def as_number(value):
    """A finite float of a number or its text, or None (booleans are not numbers here)."""
    if isinstance(value, bool) or value is None:
        return None
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def as_integer(value):
    """An integer or its decimal text ("25.0" is not one), or None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and re.fullmatch(r"[+-]?\d+", value.strip()):
        return int(value.strip())
    return None


def sampling_options(request):
    options = {}
    for key, kind, default in SAMPLING:
        value = as_integer(request.get(key)) if kind == "int" else as_number(request.get(key))
        options[key] = value if value is not None and value > 0 else default
    rate = as_number(request.get("inference_cfg_rate"))
    options["inference_cfg_rate"] = rate if rate is not None and rate >= 0 else DEFAULT_CFG_RATE
    return options


def emotion_weight(value):
    if value is None or (isinstance(value, str) and not value.strip()):
        return 1.0
    weight = as_number(value)
    if weight is None or weight < 0:
        raise ValueError("emo_weight must be a number >= 0")
    return weight


def emotion_vector(value):
    if value is None or (isinstance(value, str) and not value.strip()):
        return None
    if isinstance(value, str):
        value = json.loads(value)
    if not isinstance(value, list) or len(value) != 8 or any(as_number(item) is None for item in value):
        raise ValueError("emo_vector must contain eight numbers")
    return [float(item) for item in value]


def emotion_source(request):
    """The one emotion source passed on: a vector, else a text, else an audio file."""
    vector = emotion_vector(request.get("emo_vector"))
    text = str(request.get("emo_text") or "").strip() or None
    audio = str(request.get("emo_audio") or "").strip() or None
    if vector is not None:
        return vector, None, None
    if text is not None:
        return None, text, None
    if audio is not None and not Path(audio).is_file():
        raise FileNotFoundError(f"情感参考音频不存在：{audio}")
    return None, None, audio


class IndexTTS2Worker:
    def __init__(self, model_dir):
        self.model_dir = model_dir
        self.pipeline = None

    def load(self):
        if self.pipeline is not None:
            return self.pipeline
        started = time.perf_counter()
        perf("indextts2.worker.load.start", model_dir=self.model_dir)
        require_apple_silicon()
        if not holds_files(self.model_dir, MODEL_FILES):
            raise RuntimeError(NATIVE_WEIGHTS_MISSING)
        try:
            from apple_mlx.native_pipeline import AppleSiliconPipeline
        except Exception as exc:
            raise RuntimeError(f"无法导入 IndexTTS2 MLX 后端: {exc}\n{MLX_BACKEND_HINT}") from exc

        def on_load_progress(value, desc=None, *args, **kwargs):
            emit("load_progress", value=clamp_unit(value), desc="" if desc is None else str(desc))

        self.pipeline = AppleSiliconPipeline(self.model_dir, progress_callback=on_load_progress,
                                             allow_torch_fallback=False)
        perf("indextts2.worker.load.done", started)
        return self.pipeline

    def generate(self, request, request_id):
        started = time.perf_counter()
        output_path = output_path_of(request, DEFAULT_OUTPUT_NAME)
        text = request_text(request)
        reference = required_reference(request, "IndexTTS2 需要参考音频。")
        mode = str(request.get("mode") or "").strip().lower()
        if mode == "design":
            raise ValueError("IndexTTS2 不支持无参考声音设计。")
        mode = "clone" if mode == "clone" else "ultimate"
        weight = emotion_weight(request.get("emo_weight"))
        vector, emo_text, emo_audio = emotion_source(request)
        options = sampling_options(request)
        pipeline = self.load()
        emit("generate_progress", request_id=request_id, value=0.05, desc="IndexTTS2 已加载，开始生成")
        perf("indextts2.worker.generate.start", request_id=request_id, text_chars=len(text), mode=mode,
             has_emo_vector=vector is not None, has_emo_text=emo_text is not None,
             has_emo_audio=emo_audio is not None)

        def on_generate_progress(value, desc=None, *args, **kwargs):
            emit("generate_progress", request_id=request_id, value=clamp_unit(value),
                 desc="" if desc is None else str(desc))

        pipeline.progress_callback = on_generate_progress
        result = pipeline.synthesize(reference, text, output_path, emotion_audio=emo_audio, emotion_alpha=weight,
                                     emotion_vector=vector, emotion_text=emo_text, **options)
        result_path = str(result)
        if not Path(result_path).is_file():
            raise RuntimeError(f"IndexTTS2 未产生输出文件：{result_path}")
        perf("indextts2.worker.generate.done", started, request_id=request_id, output_path=result_path,
             sample_rate=SAMPLE_RATE)
        emit("generated", request_id=request_id, output_path=result_path)


def start(argv):
    require_apple_silicon()
    model_dir, threads = start_from_arguments("Quillmar IndexTTS2 worker", "INDEXTTS2_CPU_THREADS", argv)
    # The pipeline ships inside the model folder.
    if model_dir not in sys.path:
        sys.path.insert(0, model_dir)
    worker = IndexTTS2Worker(model_dir)
    ready(model_dir, threads)
    return worker


def main(argv=None):
    return run_worker(ENGINE_NAME, LOGGER_NAME, LOG_FILE_NAME, lambda: start(argv))


if __name__ == "__main__":
    sys.exit(main())
