"""Arguments, results and exporters that try to make the callables touch memory they must not:
NumPy arrays whose memory Python code frees or moves during the call, buffers that are not
aligned for double or that share memory, and exporters that hand out malformed buffers; and
for kavo.cheb2leg, leg2cheb and convert, arguments whose conversion resizes or retypes the arrays."""

import ctypes
import functools
import gc
import re
import sys

import numpy as np
import pytest

import kavo._convert
import kavo.numpy as kn
from conftest import LINES, PARAMETER, FakeNumPy, bit_list, raises_at

pytestmark = pytest.mark.paths

FUNCTIONS = {"dct2dlt": kn.dct2dlt, "dlt2dct": kn.dlt2dct}
both = pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])

# Large enough that NumPy's memory comes from malloc, so AddressSanitizer sees it freed.
N = 4096


# ---- memory freed or moved while the call runs Python code -------------------------------------

def set_state(array):
    """Replaces the array's memory by that of a one-element array: the old memory is freed."""
    array.__setstate__(np.zeros(1).__reduce__()[2])


def resize(array):
    array.resize(2 * N, refcheck=False)


def write(array):
    """Changes values only: the memory and layout stay, so the call goes on."""
    array[0] = 5.0


class Count:
    """A size whose __int__, the call's last Python code, first runs `hook`."""

    def __init__(self, hook):
        self.hook = hook

    def __index__(self):
        return N

    def __int__(self):
        self.hook()
        return N


class Hooked(np.ndarray):
    """A float64 array whose size runs `hook` in the count conversion."""

    @property
    def size(self):
        return Count(self.hook)


def hooked(values, hook, owner=None):
    """A Hooked array that owns a copy of `values`, or a view of `owner` past its first element."""
    if owner is not None:
        array = owner[1:].view(Hooked)
    else:
        array = Hooked(values.shape)
        array[...] = values
    array.hook = hook
    return array


def argument_changed(name):
    return (rf"^{name}\(\) argument '{PARAMETER[name]}' had its memory or layout changed during "
            r"the call$")


@both
@pytest.mark.parametrize("mutate", [set_state, resize])
@pytest.mark.parametrize("target", ["argument", "owner", "result"])
def test_memory_changed_by_the_count_conversion_is_refused(name, mutate, target, monkeypatch):
    owner = np.arange(N + 1.0)
    result = np.empty(N)
    argument = hooked(np.arange(float(N)), lambda: mutate(targets[target]),
                      owner if target == "owner" else None)
    targets = dict(argument=argument, owner=owner, result=result)
    monkeypatch.setattr(kn, "np", FakeNumPy(N, result=result))
    message = (rf"^{name}\(\) result of np.empty had its memory or layout changed during the call$"
               if target == "result" else argument_changed(name))
    raises_at(name, LINES[name]["count"], RuntimeError, FUNCTIONS[name], argument, match=message)


@both
def test_values_written_by_python_code_are_converted(name):
    x = np.arange(float(N))
    argument = hooked(x, lambda: write(argument))
    expected = x.copy()
    expected[0] = 5.0
    assert bit_list(FUNCTIONS[name](argument)) == bit_list(FUNCTIONS[name](expected))


class HookedResult:
    """A result whose buffer request first runs `hook`, then hands out a float64 array."""

    def __init__(self, hook):
        self.hook, self.memory = hook, np.empty(N)

    def __buffer__(self, flags):
        self.hook()
        return memoryview(self.memory)


@pytest.mark.parametrize("mutate", [set_state, resize])
def test_memory_changed_by_the_result_buffer_request_is_refused(mutate, monkeypatch):
    # dlt2dct takes the view of its argument first, an array read directly with no export.
    argument = np.arange(float(N))
    monkeypatch.setattr(kn, "np", FakeNumPy(N, result=HookedResult(lambda: mutate(argument))))
    raises_at("dlt2dct", LINES["dlt2dct"]["count"], RuntimeError, kn.dlt2dct, argument,
              match=argument_changed("dlt2dct"))


# ---- alignment and shared memory ---------------------------------------------------------------

def unaligned(n):
    """A writable float64 array one byte off the alignment of double."""
    return np.frombuffer(bytearray(8 * n + 1), dtype=np.float64, offset=1, count=n)


@both
@pytest.mark.parametrize("n", [1, 7, 64])
def test_unaligned_and_shared_memory_give_the_same_bits(name, n, monkeypatch):
    f = FUNCTIONS[name]
    x = np.random.default_rng(n).standard_normal(n)

    def convert(argument, result=None):
        monkeypatch.setattr(kn, "np", FakeNumPy(n, result=result))
        out = f(argument)
        assert result is None or out is result
        return bit_list(out)

    def unaligned_copy():
        copy = unaligned(n)
        copy[:] = x
        return copy

    same = x.copy()  # np.empty gives the argument itself: the kernel must not read its output
    memory = np.zeros(n + 1)  # result and argument overlap by all but one element
    memory[1:] = x
    results = {
        "unaligned argument": convert(unaligned_copy()),
        "unaligned result": convert(x, unaligned(n)),
        "both unaligned": convert(unaligned_copy(), unaligned(n)),
        "result is the argument": convert(same, same),
        "overlapping": convert(memory[1:], memory[:n]),
    }
    expected = convert(x)
    assert results == {key: expected for key in results}


# ---- malformed buffers ---------------------------------------------------------------------------

class PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p),
                ("strides", ctypes.c_void_p), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


class TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class TypeSpec(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_uint),
                ("slots", ctypes.POINTER(TypeSlot))]


@ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int)
def get_buffer(exporter, view, flags):
    return exporter.fill(view.contents)


_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes = [ctypes.py_object]
_from_spec = ctypes.pythonapi.PyType_FromSpec
_from_spec.restype = ctypes.py_object
_from_spec.argtypes = [ctypes.POINTER(TypeSpec)]
# Py_bf_getbuffer is slot 1; the flags are Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE. There is no
# release slot: releasing may happen while an exception is pending, when no Python code may run.
_slots = (TypeSlot * 2)((1, ctypes.cast(get_buffer, ctypes.c_void_p)), (0, None))
_spec = TypeSpec(b"test_hostile.RawExporter", 0, 0, (1 << 18) | (1 << 10), _slots)
RawExporter = _from_spec(ctypes.byref(_spec))


class Exporter(RawExporter):
    """A C-level buffer exporter that hands out exactly the fields it is given, however
    malformed, over three float64 values. Every export holds a reference to the exporter, which
    its release drops."""

    VALUES = [1.0, -2.5, 0.125]

    def __init__(self, shape=(3,), length=24, itemsize=8, readonly=0, data=True):
        self.memory = (ctypes.c_double * 3)(*self.VALUES)
        self.shape = None if shape is None else (ctypes.c_ssize_t * 1)(*shape)
        self.length, self.itemsize, self.readonly, self.data = length, itemsize, readonly, data
        self.size = 3

    def fill(self, view):
        _incref(self)
        view.obj = id(self)
        view.buf = ctypes.addressof(self.memory) if self.data else None
        view.len, view.itemsize, view.readonly, view.ndim = (
            self.length, self.itemsize, self.readonly, 1)
        view.format = b"d"
        view.shape = ctypes.addressof(self.shape) if self.shape is not None else None
        view.strides = view.suboffsets = view.internal = None
        return 0


# (id, exporter's fields, the ValueError's text, or None for acceptance), one case per line.
MALFORMED = [
    ("no-shape", dict(shape=None), None),
    ("no-shape-short", dict(shape=None, length=20), None),
    ("extent-beyond-length", dict(shape=(4,)),
     "Malformed buffer: length of 24 bytes, too short for 4 items of 8 bytes"),
    ("one-item-no-length", dict(shape=(1,), length=0),
     "Malformed buffer: length of 0 bytes, too short for 1 item of 8 bytes"),
    ("negative-extent", dict(shape=(-4,)), "Malformed buffer: negative extent -4"),
    ("read-only", dict(readonly=1), "Malformed buffer: read-only although requested writable"),
    ("no-data", dict(data=False), "Malformed buffer: NULL data pointer for 3 items"),
    ("item-size-1", dict(itemsize=1),
     "Item size of buffer (1 byte) does not match size of 'double' (8 bytes)"),
    ("item-size-0", dict(itemsize=0),
     "Item size of buffer (0 bytes) does not match size of 'double' (8 bytes)"),
]


@both
@pytest.mark.parametrize("role", ["input", "output"])
@pytest.mark.parametrize("fields, refusal", [c[1:] for c in MALFORMED], ids=[c[0] for c in MALFORMED])
def test_malformed_buffers(name, role, fields, refusal, monkeypatch):
    f = FUNCTIONS[name]
    exporter = Exporter(**fields)
    # A buffer without a shape holds len // itemsize items, as memoryview reads it.
    items = exporter.size = exporter.length // 8
    expected = bit_list(f(np.array(Exporter.VALUES[:items])))
    exports = sys.getrefcount(exporter)
    argument = exporter
    if role == "output":
        monkeypatch.setattr(kn, "np", FakeNumPy(0, result=exporter))
        argument = np.array(Exporter.VALUES[:items])
    if refusal is None:
        converted = f(argument)
        if role == "output":
            assert converted is exporter
            converted = exporter.memory[:items]
        assert bit_list(converted) == expected
    else:
        raises_at(name, LINES[name][role], ValueError, f, argument,
                  match=f"^{re.escape(refusal)}$")
    argument = None
    monkeypatch.undo()
    gc.collect()  # the exception's traceback holds the arguments in a cycle
    assert sys.getrefcount(exporter) == exports  # every buffer was released


# ---- kavo.cheb2leg, leg2cheb and convert: arrays changed while the arguments are converted -------

CONVERSIONS = {
    "cheb2leg": kavo._convert.cheb2leg,
    "leg2cheb": kavo._convert.leg2cheb,
    # A family conversion, transposed.
    "convert": lambda x, axis, **options: kavo._convert.convert(
        x, kavo.Jacobi(2.3, -0.7), kavo.ChebyshevU(), axis, transpose=True, **options),
}


class Index:
    """An axis or a worker count whose __index__ first runs `hook`."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value


class ArrayLike:
    """An argument whose __array__ first runs `hook`, then hands out `array` itself."""

    def __init__(self, array, hook):
        self.array, self.hook = array, hook

    def __array__(self, dtype=None, copy=None):
        self.hook()
        return self.array


def grown(array):
    array.resize(N, refcheck=False)  # one dimension, and new memory


def retyped(array):
    array.dtype = np.int8  # (4, 40) over the same memory


def reshaped(array):
    array.shape = (5, 4)


def longer(array):
    array.resize((8, 5), refcheck=False)  # new memory, the same dimensions


AXIS_1 = (np.exceptions.AxisError, "^axis 1 is out of bounds for array of dimension 1$")
OUT_SHAPE = (ValueError, rf"^kavo\.\w+\(\): out has shape \({N},\), the result has shape \(4, 5\)$")

# (id, the argument whose conversion runs the hook, the array it changes, how, the error or None
# for a conversion of the array as the hook left it). An argument passed through __array__ is
# the array it hands out. The conversion of axis and workers runs after that of the argument.
CHANGES = [
    ("axis-grows-x", "axis", "x", grown, AXIS_1),
    ("axis-retypes-x", "axis", "x", retyped, None),
    ("axis-reshapes-x", "axis", "x", reshaped, None),
    ("axis-moves-x", "axis", "x", longer, None),
    ("axis-grows-out", "axis", "out", grown, OUT_SHAPE),
    ("axis-grows-array", "axis+array", "x", grown, AXIS_1),
    ("workers-grows-x", "workers", "x", grown, AXIS_1),
    ("workers-retypes-x", "workers", "x", retyped, None),
    ("workers-grows-out", "workers", "out", grown, OUT_SHAPE),
    ("array-grows-out", "array", "out", grown, OUT_SHAPE),
]


@pytest.mark.parametrize("name", CONVERSIONS)
@pytest.mark.parametrize("workers", [1, 4])
@pytest.mark.parametrize("hooked, target, change, refusal", [c[1:] for c in CHANGES], ids=[c[0] for c in CHANGES])
def test_arrays_changed_by_the_conversion_of_the_arguments(name, workers, hooked, target, change, refusal):
    x = np.random.default_rng(1).standard_normal((4, 5))
    out = np.zeros((4, 5)) if target == "out" else None
    hook = lambda: change(x if target == "x" else out)
    argument = ArrayLike(x, hook if hooked == "array" else lambda: None) if "array" in hooked else x
    axis = Index(1, hook) if hooked.startswith("axis") else 1
    count = Index(workers, hook) if hooked == "workers" else workers
    f = functools.partial(CONVERSIONS[name], method="direct")
    if refusal is not None:
        with pytest.raises(refusal[0], match=refusal[1]):
            f(argument, axis, out=out, workers=count)
        return
    result = f(argument, axis, out=out, workers=count)
    expected = f(x.copy(), 1)  # x as the hook left it
    assert result.shape == expected.shape and bit_list(result.ravel()) == bit_list(expected.ravel())
