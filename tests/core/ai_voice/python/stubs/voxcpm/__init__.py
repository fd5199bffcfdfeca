"""Stand-in for the VoxCPM package: records the load and the generation."""
import os
import types

from stub_record import flag, record


_THREAD_VARIABLES = ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                     "VECLIB_MAXIMUM_THREADS", "OMP_WAIT_POLICY", "OMP_DYNAMIC", "MKL_DYNAMIC", "KMP_BLOCKTIME",
                     "TOKENIZERS_PARALLELISM", "NO_PROXY", "no_proxy", "GRADIO_ANALYTICS_ENABLED")


class _Vae:
    def __init__(self):
        self.device = "mps"

    def encode(self, *args, **kwargs):
        record("vae.encode", device=self.device)
        return "encoded"

    def to(self, device):
        self.device = device
        return self


class VoxCPM:
    def __init__(self):
        self.tts_model = types.SimpleNamespace(sample_rate=16000, audio_vae=_Vae())

    @classmethod
    def from_pretrained(cls, model_dir, **kwargs):
        environment = {name: os.environ.get(name) for name in _THREAD_VARIABLES}
        record("voxcpm.from_pretrained", model_dir=model_dir, environment=environment, **kwargs)
        failure = os.environ.get("STUB_VOXCPM_LOAD_FAILS")
        if failure:
            raise RuntimeError(failure)
        return cls()

    def generate(self, **kwargs):
        record("voxcpm.generate", **kwargs)
        return [0.0] * int(os.environ.get("STUB_VOXCPM_SAMPLES", "8"))
