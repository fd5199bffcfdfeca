#!/usr/bin/env python3
"""Quillmar VoxCPM worker.

Speaks one JSON object per line: commands on standard input, events on standard
output. The model is loaded on the first "load" or "generate" and kept for the life of
the process, so "ready" comes at once and every later generation reuses the model.
"""

import math
import os
import platform
import sys
import time
import types
from pathlib import Path

import quillmar_voice_worker_common as common
from quillmar_voice_worker_common import emit, holds_files, log_info, log_warning, output_path_of, perf, \
    positive_int, request_text, run_worker

ENGINE_NAME = "VoxCPM"
DEFAULT_OUTPUT_NAME = "quillmar_voxcpm.wav"
SENSEVOICE_FILES = (
    "config.yaml",
    "configuration.json",
    "model.pt",
    "tokens.json",
    "chn_jpn_yue_eng_ko_spectok.bpe.model",
    "am.mvn",
)
MACOS_TOO_OLD = "当前 macOS 版本过低，AI 语音依赖库无法加载。请升级到 macOS 12 或更高版本后再试。"
NATIVE_LIBRARY_MARKERS = (
    "symbol not found",
    "dlopen",
    "_sentencepiece",
    "libc++.1.dylib",
    "mach-o, but wrong architecture",
    "incompatible architecture",
)
SENSEVOICE_MISSING = "未找到 SenseVoiceSmall 模型，无法识别参考音频文本。"


def runtime_mode_from_env():
    mode = os.environ.get("QUILLMAR_VOXCPM_RUNTIME_MODE", "cpu").strip().lower()
    return "mps" if mode == "mps" else "cpu"


def is_native_library_failure(text):
    lowered = str(text).lower()
    return "sentencepiece" in lowered and any(marker.lower() in lowered for marker in NATIVE_LIBRARY_MARKERS)


def user_facing_message(default, exc, detail):
    joined = "\n".join([default, str(exc), str(detail or "")])
    return MACOS_TOO_OLD if is_native_library_failure(joined) else default


# ---- environment and CPU threads -------------------------------------------------------


def cpu_profile_from_env():
    raw = os.environ.get("QUILLMAR_AI_CPU_PROFILE")
    if raw is None or not raw.strip() or raw.strip().lower() == "high_performance":
        return "high_performance"
    return "balanced"


def available_cpu_count():
    """Cores this process may run on, and where the number came from."""
    if platform.machine().lower() in ("x86_64", "amd64"):
        try:
            count = len(os.sched_getaffinity(0))
            if count > 0:
                return count, "os.sched_getaffinity"
        except (AttributeError, OSError):
            pass
    return max(1, os.cpu_count() or 1), "os.cpu_count"


def resolve_cpu_threads():
    profile = cpu_profile_from_env()
    found = common.threads_from_environment("VOXCPM_CPU_THREADS")
    if found is not None:
        return {"cpu_threads": found[0], "cpu_thread_source": found[1], "cpu_performance": profile}
    count, source = available_cpu_count()
    if profile == "balanced":
        count, source = max(1, math.ceil(count / 2)), source + ".balanced"
    else:
        source += ".high_performance"
    return {"cpu_threads": count, "cpu_thread_source": source, "cpu_performance": profile}


def apply_thread_environment(count):
    common.apply_thread_environment(count)
    os.environ.setdefault("OMP_DYNAMIC", "FALSE")
    os.environ.setdefault("MKL_DYNAMIC", "FALSE")
    os.environ.setdefault("KMP_BLOCKTIME", "0")


# ---- SentencePiece ---------------------------------------------------------------------
# No name here contains "_sentencepiece": a traceback through them must not read as a
# native-library failure.


class SentencePieceStandIn(types.ModuleType):
    """Stands in for a SentencePiece whose native library cannot load on this system."""

    _quillmar_stand_in = True

    class SentencePieceProcessor:
        def __init__(self, *args, **kwargs):
            raise RuntimeError(MACOS_TOO_OLD)

        def Load(self, *args, **kwargs):
            raise RuntimeError(MACOS_TOO_OLD)

        def LoadFromSerializedProto(self, *args, **kwargs):
            raise RuntimeError(MACOS_TOO_OLD)

        def __getattr__(self, name):
            raise RuntimeError(MACOS_TOO_OLD)


def sentencepiece_replacement(exc):
    log_warning(f"sentencepiece native import failed, using stub: {exc}")
    stub = SentencePieceStandIn("sentencepiece")
    sys.modules["sentencepiece"] = stub
    sys.modules["sentencepiece._sentencepiece"] = stub


def sentencepiece_status():
    current = sys.modules.get("sentencepiece")
    if current is not None and getattr(current, "_quillmar_stand_in", False):
        return "stub"
    try:
        import sentencepiece  # noqa: F401
        return "native"
    except ModuleNotFoundError as exc:
        sentencepiece_replacement(exc)
        return "missing"
    except Exception as exc:
        if not is_native_library_failure(str(exc)):
            raise
        sentencepiece_replacement(exc)
        return "stub"


# ---- the worker ------------------------------------------------------------------------


class VoxCPMWorker:
    def __init__(self, model_dir, runtime_mode, device, threads):
        self.model_dir = model_dir
        self.runtime_mode = runtime_mode
        self.device_arg = device
        self.threads = threads
        self.model = None
        self.asr_model = None
        self.torch_configured = False

    def configure_torch(self):
        if self.torch_configured:
            return
        self.torch_configured = True
        started = time.perf_counter()
        fields = {"cpu_threads": self.threads["cpu_threads"],
                  "cpu_thread_source": self.threads["cpu_thread_source"],
                  "cpu_performance": self.threads["cpu_performance"],
                  "torch_parallelism_configured": False}
        try:
            import torch
            torch.set_num_threads(self.threads["cpu_threads"])
            interop = positive_int(os.environ.get("QUILLMAR_AI_INTEROP_THREADS")) or 1
            try:
                torch.set_num_interop_threads(interop)
            except RuntimeError as exc:
                fields["torch_interop_warning"] = str(exc)
            fields["torch_parallelism_configured"] = True
            fields["torch_num_threads"] = torch.get_num_threads()
            fields["torch_num_interop_threads"] = torch.get_num_interop_threads()
        except Exception as exc:
            fields["cpu_thread_warning"] = str(exc)
        perf("voxcpm.worker.cpu_threads", started, **fields)

    def model_device(self):
        if self.runtime_mode != "mps":
            return "cpu"
        import torch
        backends = getattr(torch, "backends", None)
        mps = getattr(backends, "mps", None) if backends is not None else None
        if mps is None or not hasattr(mps, "is_available"):
            raise RuntimeError("当前 PyTorch 不支持 MPS 后端")
        if not mps.is_available():
            raise RuntimeError("当前机器没有可用的 Apple Silicon MPS 后端")
        return "mps"

    def load(self):
        if self.model is not None:
            return self.model
        started = time.perf_counter()
        self.configure_torch()
        device = self.model_device()
        torch_version = install_sdpa_gqa_compat()
        if torch_version is not None:
            perf("voxcpm.worker.sdpa_gqa_compat", torch_version=torch_version)
        perf("voxcpm.worker.load.start", model_dir=self.model_dir, device=device)
        status = sentencepiece_status()
        if status != "native":
            perf("voxcpm.worker.sentencepiece", status=status)
        from voxcpm import VoxCPM
        model = VoxCPM.from_pretrained(self.model_dir, optimize=self.runtime_mode == "mps", device=device,
                                       load_denoiser=False, local_files_only=True)
        if device == "mps" and patch_vae_encode_on_cpu(model, device):
            perf("voxcpm.worker.mps_vae_encode_cpu_patch", device=device)
        self.model = model
        perf("voxcpm.worker.load.done", started)
        return model

    def asr_device(self):
        if self.runtime_mode == "mps":
            return "mps"
        if str(self.device_arg).startswith("cuda"):
            return "cuda:0"
        return "cpu"

    def sensevoice_folder(self):
        """The local SenseVoiceSmall folder: the shared pack, then the one beside the model."""
        model = Path(self.model_dir)
        candidates = []
        if len(model.parents) >= 2:
            candidates.append(model.parent.parent.parent / "sensevoice" / "models" / "sensevoice-small")
        candidates.append(model.parent / "sensevoice-small")
        for folder in candidates:
            if holds_files(folder, SENSEVOICE_FILES):
                return str(folder)
        return None

    def load_asr(self):
        if self.asr_model is not None:
            return self.asr_model
        started = time.perf_counter()
        self.configure_torch()
        device = self.asr_device()
        perf("voxcpm.worker.asr.load.start", device=device)
        status = sentencepiece_status()
        if status != "native":
            perf("voxcpm.worker.asr.sentencepiece", status=status)
        folder = self.sensevoice_folder()
        if folder is None:
            # Recognisers run only from local folders: nothing is fetched from a model hub.
            raise RuntimeError(SENSEVOICE_MISSING)
        from funasr import AutoModel
        self.asr_model = AutoModel(model=folder, disable_update=True, log_level="ERROR", device=device)
        perf("voxcpm.worker.asr.load.done", started, packaged_model=True)
        return self.asr_model

    def transcribe(self, audio_path):
        model = self.load_asr()
        started = time.perf_counter()
        perf("voxcpm.worker.asr.start", audio_path=audio_path)
        result = model.generate(input=audio_path, language="auto", use_itn=True)
        text = ""
        if result:
            text = str(result[0].get("text", "") or "")
        text = text.rsplit("|>", 1)[-1].strip()
        if not text:
            raise RuntimeError("ASR did not return prompt text")
        perf("voxcpm.worker.asr.done", started, text_chars=len(text))
        return text

    def generate(self, request, request_id):
        started = time.perf_counter()
        output_path = output_path_of(request, DEFAULT_OUTPUT_NAME)
        text = request_text(request)
        mode = str(request.get("mode") or "").strip()
        if mode not in ("design", "clone", "ultimate"):
            mode = "ultimate"
        reference = str(request.get("reference_audio") or "").strip() or None
        prompt_audio = str(request.get("prompt_audio") or "").strip() or None
        prompt_text = str(request.get("prompt_text") or "").strip()
        if mode in ("clone", "ultimate") and reference is None:
            raise ValueError("missing reference_audio")
        if mode == "ultimate":
            prompt_audio = prompt_audio or reference
            if not prompt_text:
                emit("generate_progress", request_id=request_id, value=0.03, desc="正在识别参考音频文本")
                prompt_text = self.transcribe(prompt_audio)
        else:
            prompt_audio, prompt_text = None, ""
        denoise = bool(request.get("denoise", False)) and (reference is not None or prompt_audio is not None)
        model = self.load()
        emit("generate_progress", request_id=request_id, value=0.05, desc="VoxCPM 已加载，开始生成")
        perf("voxcpm.worker.generate.start", request_id=request_id, text_chars=len(text), mode=mode,
             reference_audio=reference is not None, prompt_audio=prompt_audio is not None,
             prompt_text=bool(prompt_text))
        arguments = {
            "text": text,
            "cfg_value": float(request.get("cfg_value", 2.0)),
            "inference_timesteps": int(request.get("inference_timesteps", 10)),
            "normalize": bool(request.get("normalize", False)),
            "denoise": denoise,
        }
        if reference is not None:
            arguments["reference_wav_path"] = reference
        if prompt_audio is not None:
            arguments["prompt_wav_path"] = prompt_audio
        if prompt_text:
            arguments["prompt_text"] = prompt_text
        samples = model.generate(**arguments)
        emit("generate_progress", request_id=request_id, value=0.92, desc="VoxCPM 正在写入输出")
        import soundfile
        soundfile.write(output_path, samples, model.tts_model.sample_rate)
        perf("voxcpm.worker.generate.done", started, request_id=request_id, output_path=output_path)
        emit("generated", request_id=request_id, output_path=output_path)


def install_sdpa_gqa_compat():
    """Wraps torch's attention once when it lacks `enable_gqa`; the torch version when it did."""
    import torch
    import torch.nn.functional as functional
    original = functional.scaled_dot_product_attention
    if getattr(original, "_quillmar_enable_gqa_compat", False):
        return None
    query = torch.zeros((1, 2, 1, 2))
    key = torch.zeros((1, 1, 1, 2))
    try:
        original(query, key, key, enable_gqa=True)
        return None
    except TypeError as exc:
        if "enable_gqa" not in str(exc):
            raise

    def compat(query, key, value, *args, enable_gqa=False, **kwargs):
        if enable_gqa:
            kv_heads = key.shape[-3]
            if value.shape[-3] != kv_heads:
                raise ValueError("GQA key/value head counts do not match")
            if query.shape[-3] % kv_heads != 0:
                raise ValueError("GQA query heads are not divisible by key/value heads")
            factor = query.shape[-3] // kv_heads
            if factor > 1:
                key = key.repeat_interleave(factor, dim=-3)
                value = value.repeat_interleave(factor, dim=-3)
        return original(query, key, value, *args, **kwargs)

    compat._quillmar_enable_gqa_compat = True
    functional.scaled_dot_product_attention = compat
    return str(getattr(torch, "__version__", ""))


def patch_vae_encode_on_cpu(model, device):
    """Runs the audio VAE's encoding on the CPU; whether the patch was installed now."""
    holder = getattr(model, "tts_model", model)
    vae = getattr(holder, "audio_vae", None)
    if vae is None or getattr(vae, "_quillmar_mps_encode_cpu_patch", False):
        return False
    original = vae.encode

    def encode_on_cpu(*args, **kwargs):
        moved = [arg.to("cpu") if hasattr(arg, "to") else arg for arg in args]
        vae.to("cpu")
        try:
            return original(*moved, **kwargs)
        finally:
            vae.to(device)

    vae.encode = encode_on_cpu
    vae._quillmar_mps_encode_cpu_patch = True
    return True


# ---- start -----------------------------------------------------------------------------


def parse_arguments(argv):
    parser = common.argument_parser("Quillmar VoxCPM worker")
    parser.add_argument("--device", default="auto")
    parser.add_argument("--runtime-mode", default="cpu", choices=("cpu", "mps"))
    return parser.parse_args(argv)


def start(argv):
    args = parse_arguments(argv)
    threads = resolve_cpu_threads()
    apply_thread_environment(threads["cpu_threads"])
    log_info(f"Worker starting with runtime_mode={args.runtime_mode}, device={args.device}, "
             f"model_dir={args.model_dir}")
    log_info(f"CPU parallelism config: {threads}")
    log_info(f"sentencepiece import status: {sentencepiece_status()}")
    model_dir = common.absolute_model_dir(args.model_dir)
    worker = VoxCPMWorker(model_dir, args.runtime_mode, args.device, threads)
    common.ready(model_dir, threads, runtime_mode=args.runtime_mode, cpu_performance=threads["cpu_performance"])
    return worker


def main(argv=None):
    mps = runtime_mode_from_env() == "mps"
    return run_worker(ENGINE_NAME, "quillmar_voxcpm_mps" if mps else "quillmar_voxcpm",
                      "voxcpm_mps_worker.log" if mps else "voxcpm_worker.log", lambda: start(argv),
                      user_facing_message)


if __name__ == "__main__":
    sys.exit(main())
