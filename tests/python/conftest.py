"""Shared helpers of the Python tests."""

import ctypes
import os
import struct
import subprocess
import sys
import textwrap
import traceback
import warnings
from pathlib import Path

import numpy as np
import pytest

DATA = Path(__file__).resolve().parent.parent / "data"
SOURCE = "src/kavo/numpy"


def bits(x):
    """The bit pattern of a float64, so that -0.0 and NaN payloads compare exactly."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def bit_list(values):
    return [bits(float(v)) for v in values]


def module_entry(exc):
    """(file, line, name) of the module's one traceback entry of an exception."""
    frames = [f for f in traceback.extract_tb(exc.__traceback__) if f.filename == SOURCE]
    assert len(frames) == 1, frames
    return frames[0].filename, frames[0].lineno, frames[0].name


# Source lines of the steps of the two callables: binding, size, np.empty, the views of the
# argument (input) and of the result (output), count and kernel.
LINES = {
    "dct2dlt": dict(bind=17, size=21, empty=24, input=28, output=27, count=31),
    "dlt2dct": dict(bind=37, size=41, empty=44, input=47, output=48, count=51),
}
PARAMETER = {"dct2dlt": "b", "dlt2dct": "a"}


def raises_at(name, line, exception, function, *args, match=None, **kwargs):
    """Calls function, expects exception, and checks the module's traceback entry."""
    with pytest.raises(exception, match=match) as info:
        function(*args, **kwargs)
    assert module_entry(info.value) == (SOURCE, line, f"kavo.numpy.{name}")
    return info.value


class FakeNumPy:
    """Stands in for the module global np: empty() always gives `length` elements, or `result`
    when one is given."""

    def __init__(self, length, result=None):
        self.length, self.result = length, result

    def empty(self, n, dtype):
        assert dtype is float
        return self.result if self.result is not None else np.empty(self.length)


def assert_other_threads_run_during(call):
    """Runs call() on another thread while this one counts its own turns: the interpreter lock
    must have let it run many times while the call ran."""
    import threading
    import time

    times = {}

    def timed():
        times["start"] = time.perf_counter()
        call()
        times["end"] = time.perf_counter()

    thread = threading.Thread(target=timed)
    ticks = []
    thread.start()
    while thread.is_alive():
        ticks.append(time.perf_counter())
    thread.join()
    start, end = times["start"], times["end"]
    # Beyond the ends, and beyond the switch intervals this thread may run for after the call
    # has returned and before `end` is read.
    margin = max(0.1 * (end - start), 2 * sys.getswitchinterval())
    inside = [t for t in ticks if start + margin < t < end - margin]
    assert end - start > 0.01, "the conversion was too quick to tell"
    assert len(inside) > 100, f"this thread ran {len(inside)} times during {end - start:.3f} s of conversion"


def run_python(code, *, check=True):
    """Runs code in a fresh interpreter, with this process's import path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.pop("PYTHONWARNINGS", None)
    result = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=env, timeout=120,
    )
    if check and result.returncode != 0:
        pytest.fail(f"subprocess failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


def vectorcall(function, args, kwnames=()):
    """Calls through the vectorcall protocol with any keyword names, even ones that Python's
    own call syntax refuses (non-strings, duplicates). args holds the positional values followed
    by one value per keyword name."""
    array = (ctypes.py_object * max(len(args), 1))(*args)
    nargs = len(args) - len(kwnames)
    names = tuple(kwnames)
    return _vectorcall(function, ctypes.cast(array, ctypes.c_void_p), nargs,
                       id(names) if names else None)


def pytest_collection_modifyitems(config, items):
    """A run with KAVO_KERNEL_TARGET forced to a path this build or processor lacks would test
    the best path under another name (the kernels fall back to it): skip the whole run instead,
    and say why. A supported path must be the one the kernels take, and the multipole steps' too
    (their lowest path, portable, stands for reference). A name of no path is a mistake of the
    run."""
    wanted = os.environ.get("KAVO_KERNEL_TARGET")
    if not wanted:
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the module's warning of a name of no path
        import kavo._convert as convert

    if wanted not in convert._kernel_targets():
        raise pytest.UsageError(f"KAVO_KERNEL_TARGET={wanted!r} names no code path; the paths are "
                                f"{', '.join(map(repr, convert._kernel_targets()))}")
    if not convert._kernel_target_supported(wanted):
        skip = pytest.mark.skip(reason=f"KAVO_KERNEL_TARGET={wanted}: this build or processor has no such path")
        for item in items:
            item.add_marker(skip)
    elif convert._kernel_target() != wanted:
        raise pytest.UsageError(f"KAVO_KERNEL_TARGET={wanted}, but the kernels take {convert._kernel_target()}")
    elif convert._fmm_target() != ("portable" if wanted == "reference" else wanted):
        raise pytest.UsageError(f"KAVO_KERNEL_TARGET={wanted}, but the multipole steps take {convert._fmm_target()}")
