"""The element-type check on the formats that real exporters write: NumPy, ctypes and the
standard library. Each case names the exporter's format, so a change in an exporter shows up
as such, and the outcome: acceptance, or the exact ValueError of the argument's view."""

import array
import ctypes

import numpy as np
import pytest

import kavo.numpy as kn
from conftest import bit_list, module_entry

# Source line of the argument's view: dct2dlt acquires its input second, dlt2dct first.
INPUT_LINE = {"dct2dlt": 28, "dlt2dct": 47}
VALUES = [1.0, -2.5, 0.125]


class Exported:
    """Hands out another object's buffer, with the `size` that the callables read first."""

    def __init__(self, obj, size):
        self.obj = obj
        self.size = size

    def __buffer__(self, flags):
        return memoryview(self.obj)


class OneDouble(ctypes.Structure):
    _fields_ = [("a", ctypes.c_double)]


def ctypes_array(ctype, values):
    return Exported((ctype * len(values))(*values), len(values))


def structured(dtype, **kw):
    """A structured array whose first field holds VALUES (refused ones stay zero)."""
    x = np.zeros(len(VALUES), dtype=np.dtype(dtype, **kw))
    first = x.dtype.names[0]
    if x.dtype[first].shape == ():
        x[first] = VALUES
    return x


def unaligned():
    x = np.frombuffer(bytearray(8 * len(VALUES) + 1), dtype=np.float64, offset=1)
    x[:] = VALUES
    return x


def mismatch(got, expected="'double'"):
    return f"Buffer dtype mismatch, expected {expected} but got {got}"


BIG_ENDIAN = "Big-endian buffer not supported on little-endian compiler"

# (id, exporter, its format, refusal or None for acceptance), one case per line.
CASES = [
    ("float64", lambda: np.array(VALUES), "d", None),
    ("float64-little", lambda: np.array(VALUES, dtype="<f8"), "d", None),
    ("float64-unaligned", unaligned, "=d", None),
    ("float64-big", lambda: np.array(VALUES, dtype=">f8"), ">d", BIG_ENDIAN),
    ("float32", lambda: np.array(VALUES, dtype=np.float32), "f", mismatch("'float'")),
    ("int64", lambda: np.array([1, 2, 3], dtype=np.int64), "l", mismatch("'long'")),
    ("complex128", lambda: np.array(VALUES, dtype=np.complex128), "Zd", mismatch("'complex double'")),
    ("longdouble", lambda: np.array(VALUES, dtype=np.longdouble), "g", mismatch("'long double'")),
    ("struct-f8", lambda: structured([("a", "f8")]), "T{d:a:}", None),
    ("struct-f8-f8", lambda: structured([("a", "f8"), ("b", "f8")]), "T{d:a:d:b:}",
     mismatch("'double'", expected="end")),
    ("struct-f8-i4", lambda: structured([("a", "f8"), ("b", "i4")]), "T{=d:a:@i:b:}",
     mismatch("'int'", expected="end")),
    ("struct-i1-f8-aligned", lambda: structured([("a", "i1"), ("b", "f8")], align=True),
     "T{b:a:xxxxxxxd:b:}", mismatch("'signed char'")),
    ("struct-f8x2", lambda: structured([("a", "f8", (2,))]), "T{(2)d:a:}",
     "Expected 0 dimension(s), got 1"),
    ("ctypes-double", lambda: ctypes_array(ctypes.c_double, VALUES), "<d", None),
    ("ctypes-struct-double", lambda: ctypes_array(OneDouble, [(v,) for v in VALUES]), "T{<d:a:}", None),
    ("ctypes-double-big", lambda: ctypes_array(ctypes.c_double.__ctype_be__, VALUES), ">d", BIG_ENDIAN),
    ("ctypes-float", lambda: ctypes_array(ctypes.c_float, VALUES), "<f", mismatch("'float'")),
    ("array-double", lambda: Exported(array.array("d", VALUES), len(VALUES)), "d", None),
    ("bytearray", lambda: Exported(bytearray(24), 3), "B", mismatch("'unsigned char'")),
]


@pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])
@pytest.mark.parametrize("make, exported, refusal", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_exporter_formats(name, make, exported, refusal):
    f = getattr(kn, name)
    x = make()
    assert memoryview(x).format == exported
    if refusal is None:
        assert bit_list(f(x)) == bit_list(f(np.array(VALUES)))
        return
    with pytest.raises(ValueError) as info:
        f(x)
    assert str(info.value) == refusal
    assert module_entry(info.value) == ("src/kavo/numpy", INPUT_LINE[name], f"kavo.numpy.{name}")
