import types

from stub_record import flag, record

if flag("STUB_MLX_MISSING"):
    raise ImportError("No module named 'mlx.core'")

random = types.SimpleNamespace(seed=lambda value: record("mlx.random.seed", value=value))
