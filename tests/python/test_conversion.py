"""dct2dlt(b) and dlt2dct(a): results, argument binding, the errors of each step with their
traceback lines, and the release of every buffer."""

import array
import sys
import traceback

import numpy as np
import pytest

import kavo.numpy as kn
from conftest import DATA, LINES, PARAMETER, SOURCE, FakeNumPy, bit_list, bits, module_entry, raises_at, vectorcall

pytestmark = pytest.mark.paths

FUNCTIONS = {"dct2dlt": kn.dct2dlt, "dlt2dct": kn.dlt2dct}
both = pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])


def parse_value(text):
    if text.startswith("0x"):
        return np.array([int(text, 16)], dtype=np.uint64).view(np.float64)[0]
    return float(text)


def load_vectors():
    cases = []
    for line in (DATA / "kernel_vectors.txt").read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        kernel, name, given, expected = line.split("\t")
        vector = lambda field: [] if field == "-" else [parse_value(v) for v in field.split(" ")]
        cases.append(pytest.param(kernel, vector(given), vector(expected), id=f"{kernel}-{name}"))
    return cases


@pytest.mark.parametrize("kernel, given, expected", load_vectors())
def test_shared_vectors_bit_for_bit(kernel, given, expected):
    x = np.array(given, dtype=np.float64)
    before = x.copy()
    result = FUNCTIONS[kernel](x)
    assert bit_list(result) == bit_list(expected)
    assert bit_list(x) == bit_list(before)


@both
@pytest.mark.parametrize("n", [0, 1, 2, 7, 64, 301])
def test_result_is_a_new_float64_array(name, n):
    x = np.random.default_rng(n).standard_normal(n)
    before = x.copy()
    result = FUNCTIONS[name](x)
    assert type(result) is np.ndarray and result.dtype == np.float64
    assert result.shape == (n,) and result is not x and not np.shares_memory(result, x)
    assert bit_list(x) == bit_list(before)


@pytest.mark.parametrize("n", [1, 5, 40, 200])
def test_round_trip(n):
    x = np.random.default_rng(1).standard_normal(n)
    for there, back in [(kn.dct2dlt, kn.dlt2dct), (kn.dlt2dct, kn.dct2dlt)]:
        np.testing.assert_allclose(back(there(x)), x, rtol=0, atol=1e-12 * n)


def test_converts_chebyshev_series_to_legendre():
    # f = sum c_k T_k; DCT-side coefficients b_0 = c_0, b_k = c_k / 2.
    c = np.array([0.5, -1.0, 2.0, 0.25, -0.75, 1.5])
    b = np.concatenate([c[:1], c[1:] / 2])
    legendre = np.polynomial.chebyshev.cheb2poly(c)
    expected = np.polynomial.legendre.poly2leg(legendre)
    np.testing.assert_allclose(kn.dct2dlt(b), expected, rtol=0, atol=1e-14)
    np.testing.assert_allclose(kn.dlt2dct(expected), b, rtol=0, atol=1e-14)


# ---- binding --------------------------------------------------------------------------------

class Name(str):
    """A str subclass: keyword names of this type are compared with ==."""


class BadName(str):
    def __eq__(self, other):
        raise RuntimeError("no comparison")

    __hash__ = str.__hash__


@both
@pytest.mark.parametrize("args, kwnames, message", [
    ((), (), "{f}() takes exactly 1 positional argument (0 given)"),
    ((1, 2), (), "{f}() takes exactly 1 positional argument (2 given)"),
    ((1, 2, 3), ("{p}",), "{f}() takes exactly 1 positional argument (2 given)"),
    ((1, 2), ("{p}",), "{f}() got multiple values for keyword argument '{p}'"),
    ((1, 2), (Name("{p}"),), "{f}() got multiple values for keyword argument '{p}'"),
    ((1,), ("x",), "{f}() got an unexpected keyword argument 'x'"),
    ((1,), (Name("x"),), "{f}() got an unexpected keyword argument 'x'"),
    ((1, 2), ("x",), "{f}() got an unexpected keyword argument 'x'"),
    ((1,), (7,), "{f}() keywords must be strings"),
    ((1, 2), ("{p}", "x"), "{f}() got an unexpected keyword argument 'x'"),
], ids=repr)
def test_binding_errors(name, args, kwnames, message):
    f, p = FUNCTIONS[name], PARAMETER[name]
    kwnames = tuple(type(k)(k.format(p=p)) if isinstance(k, str) else k for k in kwnames)
    with pytest.raises(TypeError) as info:
        vectorcall(f, args, kwnames)
    assert str(info.value) == message.format(f=name, p=p)
    assert module_entry(info.value) == (SOURCE, LINES[name]["bind"], f"kavo.numpy.{name}")


@both
def test_binding_by_keyword(name):
    x = np.arange(5.0)
    expected = bit_list(FUNCTIONS[name](x))
    p = PARAMETER[name]
    assert bit_list(FUNCTIONS[name](**{p: x})) == expected
    assert bit_list(FUNCTIONS[name](**{Name(p): x})) == expected
    # The other function's parameter name is not this one's.
    other = "a" if p == "b" else "b"
    raises_at(name, LINES[name]["bind"], TypeError, FUNCTIONS[name], **{other: x},
              match=f"unexpected keyword argument '{other}'")


@both
def test_keyword_comparison_error_propagates(name):
    with pytest.raises(RuntimeError, match="no comparison") as info:
        vectorcall(FUNCTIONS[name], (np.zeros(1),), (BadName("q"),))
    # The module's entry stands above the entry of the failing __eq__.
    entries = traceback.extract_tb(info.value.__traceback__)
    assert [e.lineno for e in entries if e.filename == SOURCE] == [LINES[name]["bind"]]
    assert entries[-1].name == "__eq__"


# ---- the steps after binding ----------------------------------------------------------------

class Sized(np.ndarray):
    """A float64 array whose `size` says what the test wants."""

    def __new__(cls, data, size):
        obj = np.asarray(data, dtype=np.float64).view(cls)
        obj.claimed = size
        return obj

    @property
    def size(self):
        return self.claimed


def read_only(x):
    x.flags.writeable = False
    return x


class SizeRaises:
    @property
    def size(self):
        raise KeyError("size lookup")


@both
@pytest.mark.parametrize("make, step, exception, match", [
    (lambda: [1.0, 2.0], "size", AttributeError, "size"),
    (lambda: SizeRaises(), "size", KeyError, "size lookup"),
    (lambda: Sized([1.0], -1), "empty", ValueError, "negative"),
    (lambda: Sized([1.0], 1.5), "empty", TypeError, None),
    (lambda: np.zeros((2, 3)), "input",
     ValueError, r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
    (lambda: np.zeros(()), "input",
     ValueError, r"^Buffer has wrong number of dimensions \(expected 1, got 0\)$"),
    (lambda: np.zeros(4, np.float32), "input",
     ValueError, r"^Buffer dtype mismatch, expected 'double' but got 'float'$"),
    (lambda: np.zeros(4, np.int64), "input",
     ValueError, r"^Buffer dtype mismatch, expected 'double' but got 'long'$"),
    (lambda: np.zeros(8)[::2], "input", ValueError, "contiguous"),
    (lambda: read_only(np.zeros(4)), "input", ValueError, "read-only"),
], ids=["list", "size-raises", "size-negative", "size-float", "2d", "0d", "float32", "int64",
        "strided", "read-only"])
def test_step_errors(name, make, step, exception, match):
    x = make()
    raises_at(name, LINES[name][step], exception, FUNCTIONS[name], x, match=match)


@both
@pytest.mark.parametrize("n, exception, match", [
    (-1, OverflowError, "^can't convert negative value to unsigned int$"),
    (2**32, OverflowError, None),
    (2**100, OverflowError, None),
    (1.0, TypeError, None),  # float has __int__... but see below
    ("3", TypeError, "^an integer is required$"),
    (None, TypeError, "^an integer is required$"),
], ids=["negative", "2**32", "2**100", "float", "str", "None"])
def test_count_conversion_errors(name, n, exception, match, monkeypatch):
    # np.empty is rebound so that any size reaches the count conversion.
    monkeypatch.setattr(kn, "np", FakeNumPy(3))
    x = Sized([1.0, 2.0, 3.0], n)
    if isinstance(n, float):
        # float.__int__ works: the count is 1, which the buffer of 3 elements covers and which a
        # result of 1 element matches.
        monkeypatch.setattr(kn, "np", FakeNumPy(1))
        assert FUNCTIONS[name](x).shape == (1,)
        return
    raises_at(name, LINES[name]["count"], exception, FUNCTIONS[name], x, match=match)


class IntLike:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IntSubclass(int):
    pass


@both
def test_count_through_int_slot(name, monkeypatch):
    monkeypatch.setattr(kn, "np", FakeNumPy(3))
    f, line = FUNCTIONS[name], LINES[name]["count"]
    assert f(Sized([1.0, 2.0, 3.0], IntLike(3))).shape == (3,)
    assert f(Sized([1.0, 2.0, 3.0], np.int64(3))).shape == (3,)
    raises_at(name, line, TypeError, f, Sized([1.0] * 3, IntLike("3")),
              match=r"^__int__ returned non-int \(type str\)$")
    raises_at(name, line, OverflowError, f, Sized([1.0] * 3, IntLike(-2)), match="negative")
    # A strict int subclass from __int__ warns; with the warning an error, the call fails.
    raises_at(name, line, DeprecationWarning, f, Sized([1.0] * 3, IntLike(IntSubclass(2))),
              match=r"^__int__ returned non-int \(type IntSubclass\)\.  The ability")
    with pytest.warns(DeprecationWarning, match="IntSubclass"):
        assert f(Sized([1.0] * 3, IntLike(IntSubclass(3)))).shape == (3,)


class IndexAndInt:
    """A size that np.empty reads through __index__ and the count conversion through __int__."""

    def __init__(self, index, value):
        self.index, self.value = index, value

    def __index__(self):
        return self.index

    def __int__(self):
        return self.value


@both
def test_count_other_than_the_buffers_is_refused(name, monkeypatch):
    f, p, line = FUNCTIONS[name], PARAMETER[name], LINES[name]["count"]
    # An argument whose size exceeds its buffer would make the kernel read past it.
    raises_at(name, line, ValueError, f, Sized([1.0, 2.0], 5),
              match=rf"^{name}\(\) argument '{p}' has size 5 but its buffer holds 2 elements$")
    raises_at(name, line, ValueError, f, Sized([1.0], 2),
              match=rf"^{name}\(\) argument '{p}' has size 2 but its buffer holds 1 element$")
    # A count below the result's extent would leave the result's tail unwritten: old heap
    # memory would be returned.
    raises_at(name, line, ValueError, f, Sized(np.arange(6.0), IndexAndInt(6, 2)),
              match=rf"^{name}\(\) argument '{p}' has size 2 but np.empty gave a result of 6 "
                    "elements$")
    # A rebound np.empty that gives fewer elements would make the kernel write past them.
    monkeypatch.setattr(kn, "np", FakeNumPy(2))
    raises_at(name, line, ValueError, f, np.zeros(4),
              match=rf"^{name}\(\) argument '{p}' has size 4 but np.empty gave a result of 2 ")
    monkeypatch.setattr(kn, "np", FakeNumPy(1))
    raises_at(name, line, ValueError, f, np.zeros(0),
              match=rf"^{name}\(\) argument '{p}' has size 0 but np.empty gave a result of 1 "
                    "element$")
    # None from np.empty has no buffer at all.
    monkeypatch.setattr(kn, "np", FakeNumPy(0, result=None))
    monkeypatch.setattr(kn.np, "empty", lambda n, dtype: None)
    raises_at(name, LINES[name]["output"], TypeError, f, np.zeros(0))


@both
def test_smaller_size_than_buffer_converts_the_leading_part(name):
    x = np.arange(1.0, 6.0)
    result = FUNCTIONS[name](Sized(x, 3))
    assert bit_list(result) == bit_list(FUNCTIONS[name](x[:3]))


@both
def test_np_is_looked_up_at_every_call(name, monkeypatch):
    f = FUNCTIONS[name]
    monkeypatch.delattr(kn, "np")
    raises_at(name, LINES[name]["empty"], NameError, f, np.zeros(2),
              match=r"^name 'np' is not defined$")
    # A builtin of that name serves once the module global is gone.
    import builtins
    monkeypatch.setattr(builtins, "np", np, raising=False)
    assert f(np.zeros(2)).shape == (2,)
    monkeypatch.setattr(kn, "np", object(), raising=False)
    raises_at(name, LINES[name]["empty"], AttributeError, f, np.zeros(2), match="empty")


# ---- buffers: layouts and release -----------------------------------------------------------

class DoubleArray(array.array):
    """array.array refuses to grow while its buffer is exported: a cheap release check."""

    @property
    def size(self):
        return len(self)


def assert_released(x):
    x.frombytes(bytes(x.itemsize))  # raises BufferError while the buffer is exported
    del x[-1]


@both
@pytest.mark.parametrize("make", [
    lambda: DoubleArray("d", [1.0, 2.0, 3.0]),
    lambda: DoubleArray("d"),
], ids=["three", "empty"])
def test_buffers_released_after_success(name, make):
    x = make()
    result = FUNCTIONS[name](x)
    assert bit_list(result) == bit_list(FUNCTIONS[name](np.array(x, dtype=np.float64)))
    assert_released(x)


@both
def test_buffers_released_after_every_failure(name, monkeypatch):
    f = FUNCTIONS[name]
    cases = [
        (DoubleArray("f", [1.0]), ValueError),  # element type
        (DoubleArray("q", [1]), ValueError),    # element type
    ]
    for x, exception in cases:
        with pytest.raises(exception):
            f(x)
        assert_released(x)
    # A failure after both views exist: the count conversion.
    monkeypatch.setattr(kn, "np", FakeNumPy(3))
    x = DoubleArray("d", [1.0, 2.0, 3.0])
    monkeypatch.setattr(DoubleArray, "size", property(lambda self: -1))
    with pytest.raises(OverflowError):
        f(x)
    assert_released(x)
    # And a result array that cannot be viewed: the argument's view must not be left behind.
    out = DoubleArray("d", [0.0] * 3)
    monkeypatch.setattr(DoubleArray, "size", property(lambda self: len(self)))
    monkeypatch.setattr(kn, "np", FakeNumPy(0, result=np.zeros((3, 1))))
    with pytest.raises(ValueError, match="dimensions"):
        f(out)
    assert_released(out)


@both
def test_single_element_and_empty_buffers_ignore_strides(name):
    # One element: the stride rule does not apply; zero elements: neither rule applies.
    one = np.lib.stride_tricks.as_strided(np.array([2.5, 0.0]), shape=(1,), strides=(16,))
    assert bit_list(FUNCTIONS[name](one)) == [bits(2.5)]
    empty = np.lib.stride_tricks.as_strided(np.zeros(2), shape=(0,), strides=(24,))
    assert FUNCTIONS[name](empty).shape == (0,)


@both
def test_refcounts_do_not_leak(name):
    x = np.arange(16.0)
    f = FUNCTIONS[name]
    for call in (lambda: f(x), lambda: f(x, x), lambda: f(x[::2])):
        for _ in range(3):
            try:
                call()
            except (TypeError, ValueError):
                pass
        before = sys.getrefcount(x)
        for _ in range(100):
            try:
                call()
            except (TypeError, ValueError):
                pass
        assert sys.getrefcount(x) == before


@both
def test_only_numpy_arrays_themselves_skip_the_buffer_request(name):
    # NumPy arrays are read directly; anything else, even a class that borrows the array type's
    # name, goes through the buffer protocol.
    impostor = type("numpy.ndarray", (), {"size": 3})()
    raises_at(name, LINES[name]["input"], TypeError, FUNCTIONS[name], impostor)
    x = np.arange(6.0)
    direct = bit_list(FUNCTIONS[name](x))
    assert bit_list(FUNCTIONS[name](Sized(x, 6))) == direct
    assert bit_list(FUNCTIONS[name](memoryview_array(x))) == direct
    unaligned = np.frombuffer(bytearray(8 * 6 + 1), dtype=np.float64, offset=1, count=6)
    assert not unaligned.flags.aligned
    unaligned[:] = x
    assert bit_list(FUNCTIONS[name](unaligned)) == direct


def memoryview_array(x):
    """A float64 buffer with a size that is not a NumPy array."""
    return DoubleArray("d", x.tolist())


def reference(kernel, x):
    """The kernels' evaluation written again with Python floats: one binary64 rounding per
    operation, in the same order and grouping."""
    n, out = len(x), [0.0] * len(x)
    if n == 0:
        return out
    s = x[0]
    r = 2.0 if kernel == "dct2dlt" else 1.0
    for j in range(2, n, 2):
        if kernel == "dct2dlt":
            r = r * (1.0 - 4.0 / (float(j) + 1.0))
        else:
            f = 1.0 - 1.0 / float(j)
            r = r * (f * f)
        s = (r * x[j]) + s
    out[0] = s
    diagonal = 1.0
    for i in range(1, n):
        if kernel == "dct2dlt":
            diagonal = diagonal / (1.0 - 0.5 / float(i))
        else:
            diagonal = diagonal * (1.0 - 0.5 / float(i))
        e = diagonal
        s = diagonal * x[i]
        for j in range(i + 2, n, 2):
            if kernel == "dct2dlt":
                alpha = 1.0 - 3.0 / (float(i + j) + 1.0)
                beta = 2.0 / (float(j) - 2.0) + 1.0
                gamma = 1.0 - 3.0 / float(j - i)
                e = e * ((alpha * beta) * gamma)
            else:
                e = e * ((1.0 - 1.0 / float(j - i)) * (1.0 - 1.0 / float(i + j)))
            s = (e * x[j]) + s
        out[i] = s
    return out


@both
def test_matches_a_step_for_step_reference(name):
    rng = np.random.default_rng(2026)
    for n in [*range(0, 40), 97, 128, 255]:
        x = rng.standard_normal(n) * 10.0 ** rng.integers(-3, 4, n)
        assert bit_list(FUNCTIONS[name](x)) == bit_list(reference(name, x.tolist())), n
