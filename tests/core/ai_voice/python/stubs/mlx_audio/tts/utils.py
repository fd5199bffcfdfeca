from stub_record import record
from mlx_audio.tts.models.qwen3_tts.qwen3_tts import Model


def load_model(path):
    record("qwen.load_model", path=str(path))
    return Model()
