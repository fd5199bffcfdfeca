"""Stand-in for torch: thread settings, zeros, attention and the MPS backend."""
import types

from stub_record import flag, record

__version__ = "2.0.0-stub"
_threads = {"num": 0, "interop": 0}


def set_num_threads(count):
    record("torch.set_num_threads", count=count)
    _threads["num"] = count


def get_num_threads():
    return _threads["num"]


def set_num_interop_threads(count):
    if flag("STUB_TORCH_INTEROP_REFUSE"):
        raise RuntimeError("Error: cannot set number of interop threads after parallel work has started")
    record("torch.set_num_interop_threads", count=count)
    _threads["interop"] = count


def get_num_interop_threads():
    return _threads["interop"]


class Tensor:
    def __init__(self, shape):
        self.shape = tuple(shape)

    def repeat_interleave(self, factor, dim):
        shape = list(self.shape)
        shape[dim] *= factor
        return Tensor(shape)

    def to(self, device):
        return self


def zeros(shape):
    return Tensor(shape)


from torch import nn  # noqa: E402

_mps = types.SimpleNamespace(is_available=lambda: flag("STUB_TORCH_MPS_AVAILABLE"))
backends = types.SimpleNamespace(mps=_mps)
