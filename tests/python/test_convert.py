"""kavo.convert and its bases: the bases as values and their checks; the errors of convert; the
bits of cheb2leg and leg2cheb for Chebyshev <-> Legendre; the named families against Jacobi
after their scalings, and the orthonormal ones against the standard; transpose as the adjoint;
every shape, axis, dtype, layout and worker count with the bits of one slice at a time; Dask;
the bases read before the caller's code runs; the interpreter lock, memory running out and
Ctrl-C (arrays changed by the caller's code are tested in test_hostile.py). Accuracy against high-precision
references is tested in test_families_accuracy.py."""

import copy
import fractions
import functools
import json
import math
import os
import pickle
import textwrap

import numpy as np
import pytest

import kavo
import kavo._convert
from conftest import assert_other_threads_run_during, run_python
from test_cheb2leg import messages
from test_hostile import Index
from test_interrupt import PRELUDE

pytestmark = pytest.mark.paths

convert = kavo._convert.convert
T, U, P = kavo.Chebyshev(), kavo.ChebyshevU(), kavo.Legendre()
J = kavo.Jacobi(2.3, -0.7)  # dense in both parities
METHODS = ["direct", "fmm", "auto"]


def data(shape, dtype=np.float64, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, shape)
    if np.dtype(dtype).kind == "c":
        x = x + 1j * rng.uniform(-1, 1, shape)
    return x.astype(dtype)


def assert_same_bits(actual, expected):
    assert (actual.dtype, actual.shape) == (expected.dtype, expected.shape)
    assert actual.tobytes() == expected.tobytes()


def assert_close(actual, expected, tolerance=1e-13):
    """Normwise: max|actual - expected| <= tolerance * max|expected|."""
    assert np.max(np.abs(actual - expected)) <= tolerance * np.max(np.abs(expected))


# ---- the bases --------------------------------------------------------------------------------

# (basis, its repr, its attributes)
VALUES = [
    (kavo.Chebyshev(), "kavo.Chebyshev()", {"orthonormal": False}),
    (kavo.ChebyshevU(orthonormal=True), "kavo.ChebyshevU(orthonormal=True)", {"orthonormal": True}),
    (kavo.Legendre(orthonormal=np.True_), "kavo.Legendre(orthonormal=True)", {"orthonormal": True}),
    (kavo.Ultraspherical(fractions.Fraction(3, 2)), "kavo.Ultraspherical(1.5)", {"lam": 1.5}),
    (kavo.Ultraspherical(-0.25, orthonormal=True), "kavo.Ultraspherical(-0.25, orthonormal=True)", {"lam": -0.25}),
    (kavo.Jacobi(np.float32(0.5), -0.0), "kavo.Jacobi(0.5, 0.0)", {"alpha": 0.5, "beta": 0.0}),
    (kavo.Jacobi(2, -1 + 2**-40), f"kavo.Jacobi(2.0, {-1 + 2**-40!r})", {"alpha": 2.0}),
]


@pytest.mark.parametrize("basis, text, attributes", VALUES, ids=[v[1] for v in VALUES])
def test_bases_are_immutable_hashable_values_with_the_repr_that_makes_them(basis, text, attributes):
    assert repr(basis) == text
    again = eval(text, {"kavo": kavo})
    assert again == basis and hash(again) == hash(basis) and again is not basis
    assert {again: 1}[basis] == 1
    for made in (pickle.loads(pickle.dumps(basis, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)):
        assert made == basis and type(made) is type(basis)
    assert copy.deepcopy(basis) is basis
    for name, value in attributes.items():
        got = getattr(basis, name)
        assert type(got) is type(value) and got == value
        with pytest.raises(AttributeError, match="is immutable"):
            setattr(basis, name, value)
    with pytest.raises(AttributeError, match="is immutable"):
        basis.other = 1
    assert isinstance(basis, kavo.Basis)


def test_bases_differ_by_class_parameters_and_normalisation():
    distinct = [P, kavo.Legendre(orthonormal=True), kavo.Ultraspherical(0.5), kavo.Jacobi(0, 0),
                kavo.Jacobi(0, 0.5), kavo.Jacobi(0.5, 0), U, kavo.Ultraspherical(1), T]
    assert len(set(distinct)) == len(distinct)
    assert all(a != b for k, a in enumerate(distinct) for b in distinct[k + 1:])
    assert P != "kavo.Legendre()" and P == kavo.Legendre()


LAM_RANGE = "lam must be finite, greater than -1/2 and not 0; got"
CONSTRUCTION_ERRORS = [
    (lambda: kavo.Ultraspherical(0), ValueError,
     "kavo.Ultraspherical(): lam must not be 0, where C_n^(lam) = 0 for n >= 1; for the limit "
     "T_n = (n/2) lim C_n^(lam)/lam use kavo.Chebyshev()"),
    (lambda: kavo.Ultraspherical(-0.0), ValueError, "lam must not be 0"),
    (lambda: kavo.Ultraspherical(-0.5), ValueError, f"kavo.Ultraspherical(): {LAM_RANGE} -0.5"),
    (lambda: kavo.Ultraspherical(-3), ValueError, f"{LAM_RANGE} -3"),
    (lambda: kavo.Ultraspherical(math.inf), ValueError, f"{LAM_RANGE} inf"),
    (lambda: kavo.Ultraspherical(math.nan), ValueError, f"{LAM_RANGE} nan"),
    (lambda: kavo.Ultraspherical(10**400), ValueError, LAM_RANGE),
    (lambda: kavo.Jacobi(-1, 0), ValueError, "kavo.Jacobi(): alpha must be finite and greater than -1; got -1"),
    (lambda: kavo.Jacobi(0, -1.5), ValueError, "kavo.Jacobi(): beta must be finite and greater than -1; got -1.5"),
    (lambda: kavo.Jacobi(0, -math.inf), ValueError, "beta must be finite and greater than -1; got -inf"),
    (lambda: kavo.Ultraspherical(True), TypeError, "kavo.Ultraspherical(): lam must be a real number, not bool"),
    (lambda: kavo.Jacobi(np.True_, 0), TypeError, "kavo.Jacobi(): alpha must be a real number, not bool"),
    (lambda: kavo.Jacobi(0, "0.5"), TypeError, "kavo.Jacobi(): beta must be a real number, not str"),
    (lambda: kavo.Jacobi(0, 1j), TypeError, "beta must be a real number, not complex"),
    (lambda: kavo.Jacobi(0, None), TypeError, "beta must be a real number, not NoneType"),
    (lambda: kavo.Legendre(orthonormal=1), TypeError, "kavo.Legendre(): orthonormal must be True or False, not int"),
    (lambda: kavo.Jacobi(0, 0, orthonormal="yes"), TypeError, "orthonormal must be True or False, not str"),
    (lambda: kavo.Legendre(True), TypeError, "takes 1 positional argument but 2 were given"),
    (lambda: kavo.Jacobi(0), TypeError, "missing 1 required positional argument: 'beta'"),
    (lambda: kavo.Basis(), TypeError, "kavo.Basis stands for any basis; make one of kavo.Chebyshev()"),
    (lambda: type("Mine", (kavo.Legendre,), {}), TypeError, "kavo.Basis takes no subclasses"),
]


@pytest.mark.parametrize("make, error, message", CONSTRUCTION_ERRORS)
def test_bases_check_their_parameters_when_made(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert message in str(info.value)


# ---- the errors of convert --------------------------------------------------------------------

def tampered(basis, parameters):
    """A basis whose parameters' slot was changed behind its class's back."""
    basis = pickle.loads(pickle.dumps(basis))  # a basis of its own: a copy is the basis itself
    object.__setattr__(basis, "_parameters", parameters)
    return basis


KNOWN = ("kavo.Chebyshev(), kavo.ChebyshevU(), kavo.Legendre(), kavo.Ultraspherical(lam) or "
         "kavo.Jacobi(alpha, beta)")
CONVERT_ERRORS = [
    (dict(source="legendre"), TypeError, f"kavo.convert(): source must be a basis ({KNOWN}), not str"),
    (dict(target=None), TypeError, f"kavo.convert(): target must be a basis ({KNOWN}), not NoneType"),
    (dict(source=kavo.Legendre), TypeError,
     "kavo.convert(): source must be a basis, not the class kavo.Legendre itself: make one, kavo.Legendre()"),
    (dict(target=kavo.Jacobi), TypeError,
     "kavo.convert(): target must be a basis, not the class kavo.Jacobi itself: make one, kavo.Jacobi(alpha, beta)"),
    (dict(transpose=1), TypeError, "kavo.convert(): transpose must be True or False, not int"),
    (dict(transpose=None), TypeError, "kavo.convert(): transpose must be True or False, not NoneType"),
    (dict(source=tampered(J, (2.3, "x", False))), TypeError,
     "kavo.convert(): source has had its parameters changed; make the basis anew"),
    (dict(target=tampered(kavo.Jacobi(0, 0), (-3.0, 0.0, False))), ValueError,
     "kavo.convert(): target has had its parameters changed out of range; make the basis anew"),
]


@pytest.mark.parametrize("arguments, error, message", CONVERT_ERRORS)
def test_convert_refuses_what_is_no_basis_and_a_transpose_not_a_bool(arguments, error, message):
    arguments = dict(source=J, target=U) | arguments
    out = np.full(6, 7.0)
    with pytest.raises(error) as info:
        convert(np.ones(6), arguments.pop("source"), arguments.pop("target"), out=out, **arguments)
    assert str(info.value) == message
    assert (out == 7.0).all()


@pytest.mark.parametrize("arguments, error, message", messages())
def test_convert_refuses_what_cheb2leg_refuses_with_the_same_messages(arguments, error, message):
    arguments = dict(arguments)
    x = arguments.pop("x")
    out = arguments.get("out")
    before = out.copy() if isinstance(out, np.ndarray) else None
    transposed = functools.partial(kavo._convert.cheb2leg, transpose=True)
    for function in (functools.partial(convert, source=J, target=U), transposed):
        with pytest.raises(error) as info:
            function(x, **arguments)
        name = "convert" if function.func is convert else "cheb2leg"
        assert message.format(name) in str(info.value)
        if before is not None:
            assert_same_bits(out, before)


def test_the_signatures_and_arguments_that_do_not_bind():
    assert str(kavo.generic._make_signature(kavo.generic._PARAMETERS["convert"])) == (
        "(c, source, target, axis=-1, *, out=None, workers=None, method='auto', transpose=False)")
    for call, message in [
        (lambda: convert(np.ones(3), T), "kavo.convert() missing 1 required positional argument: 'target'"),
        (lambda: convert(np.ones(3), T, U, -1, None), "kavo.convert() takes from 3 to 4 positional arguments but 5 "
                                                      "were given"),
        (lambda: convert(np.ones(3), T, U, transposed=True), "kavo.convert() got an unexpected keyword argument "
                                                             "'transposed'. Did you mean 'transpose'?"),
        (lambda: kavo.cheb2leg(np.ones(3), T, U), "kavo.cheb2leg() takes from 1 to 2 positional arguments but 3 "
                                                  "were given"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    x = data((3, 8))
    expected = convert(x, J, U, 0)
    assert_same_bits(convert(c=x, target=U, axis=0, source=J), expected)
    assert_same_bits(kavo.convert(c=x, source=J, target=U, axis=0), expected)
    assert_same_bits(kavo.convert(x.tolist(), J, U, 0), expected)
    assert_same_bits(kavo.convert(tuple(x.tolist()), J, U, 0, transpose=np.False_), expected)


# ---- Chebyshev <-> Legendre -------------------------------------------------------------------

@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("shape, axis", [((5,), 0), ((200,), -1), ((300,), 0), ((3, 1000), 1), ((700, 2), 0)])
def test_chebyshev_legendre_has_the_bits_of_cheb2leg_and_leg2cheb(method, shape, axis):
    x = data(shape, seed=len(shape))
    assert_same_bits(convert(x, T, P, axis, method=method), kavo.cheb2leg(x, axis, method=method))
    assert_same_bits(convert(x, P, T, axis, method=method), kavo.leg2cheb(x, axis, method=method))
    # Transposed, cheb2leg and leg2cheb are the family conversions of the same pairs.
    assert_same_bits(kavo.cheb2leg(x, axis, method=method, transpose=True),
                     convert(x, T, P, axis, method=method, transpose=True))
    assert_same_bits(kavo.leg2cheb(x, axis, method=method, transpose=True),
                     convert(x, P, T, axis, method=method, transpose=True))


# ---- the families against each other ----------------------------------------------------------

def scaling(name, n):
    """t_k with p_k = t_k P_k^(alpha, beta) for the named families (DLMF 18.7.3, 18.7.4)."""
    k = np.arange(n, dtype=np.float64)
    if name == "T":  # t_k = k! / (1/2)_k
        return np.cumprod(np.where(k == 0, 1.0, k / np.maximum(k - 0.5, 0.5)))
    return np.cumprod(np.where(k == 0, 1.0, (k + 1) / (k + 0.5)))  # U: (k + 1)! / (3/2)_k


def norms(basis, n):
    """h_k of a few bases, from their closed forms."""
    k = np.arange(n, dtype=np.float64)
    if basis == P:
        return 2 / (2 * k + 1)
    return np.where(k == 0, np.pi, np.pi / 2) if basis == T else np.full(n, np.pi / 2)


OTHERS = [T, U, J, kavo.Ultraspherical(1.5), kavo.Jacobi(-0.3, 1.2, orthonormal=True)]


@pytest.mark.parametrize("method", ["direct", "fmm"])
@pytest.mark.parametrize("other", OTHERS, ids=repr)
def test_legendre_under_its_three_names_agrees(other, method):
    n = 300
    c = data((4, n), seed=3)
    for name in (kavo.Ultraspherical(0.5), kavo.Jacobi(0, 0)):
        assert_close(convert(c, other, name, method=method), convert(c, other, P, method=method))
        assert_close(convert(c, name, other, method=method), convert(c, P, other, method=method))


@pytest.mark.parametrize("method", ["direct", "fmm"])
@pytest.mark.parametrize("name, jacobi", [("T", kavo.Jacobi(-0.5, -0.5)), ("U", kavo.Jacobi(0.5, 0.5))])
def test_chebyshev_bases_agree_with_jacobi_after_their_scalings(name, jacobi, method):
    n = 300
    named = {"T": T, "U": U}[name]
    t = scaling(name, n)
    c = data((3, n), seed=4)
    for other in (P, J, kavo.Ultraspherical(2.5)):
        # sum c_k p_k = sum (c_k t_k) P_k^(alpha, beta)
        assert_close(convert(c, named, other, method=method), convert(c * t, jacobi, other, method=method))
        assert_close(convert(c, other, named, method=method) * t, convert(c, other, jacobi, method=method))
    # Orthonormal, the named bases are the orthonormal Jacobi polynomials of their weight.
    orthonormal = {"T": kavo.Chebyshev, "U": kavo.ChebyshevU}[name](orthonormal=True)
    same = kavo.Jacobi(jacobi.alpha, jacobi.beta, orthonormal=True)
    assert_close(convert(c, orthonormal, J, method=method), convert(c, same, J, method=method))


@pytest.mark.parametrize("source, target", [(T, P), (P, T), (U, P), (J, T)])
def test_orthonormal_coefficients_are_the_standard_ones_times_the_root_of_the_norm(source, target):
    n = 200
    c = data((2, n), seed=5)
    standard = convert(c, source, target, method="direct")
    to_orthonormal = type(target)(orthonormal=True)
    assert_close(convert(c, source, to_orthonormal, method="direct"), standard * np.sqrt(norms(target, n)))
    if source in (T, P, U):
        from_orthonormal = type(source)(orthonormal=True)
        assert_close(convert(c * np.sqrt(norms(source, n)), from_orthonormal, target, method="direct"), standard)


# ---- transpose --------------------------------------------------------------------------------

PAIRS = [
    (T, U), (U, T), (P, J), (J, kavo.Jacobi(-0.5, 0.5)), (kavo.Ultraspherical(1.5), kavo.Ultraspherical(0.25)),
    (kavo.Jacobi(0.25, -0.7), kavo.Jacobi(2.25, -0.7)),  # banded
    (kavo.Chebyshev(orthonormal=True), kavo.Legendre(orthonormal=True)), (T, P), (P, T),
]


@pytest.mark.parametrize("source, target", PAIRS, ids=repr)
def test_transpose_is_the_transposed_matrix(source, target):
    n = 40
    identity = np.eye(n)
    a = convert(identity, source, target, axis=0, method="direct")  # column k: the image of e_k
    at = convert(identity, source, target, axis=0, method="direct", transpose=True)
    assert np.allclose(np.triu(a), a, rtol=0, atol=0) and np.max(np.abs(at - a.T)) <= 1e-13 * np.max(np.abs(a))


@pytest.mark.parametrize("method", ["direct", "fmm"])
@pytest.mark.parametrize("source, target", PAIRS[:6], ids=repr)
def test_transpose_is_the_adjoint(source, target, method):
    n = 1000
    x, y = data(n, seed=6), data(n, seed=7) / np.sqrt(np.arange(1, n + 1))
    ax = convert(x, source, target, method=method)
    aty = convert(y, source, target, method=method, transpose=True)
    # <A x, y> = <x, A^T y>, both to rounding: compare with the size of the products summed.
    scale = np.abs(ax) @ np.abs(y) + np.abs(x) @ np.abs(aty)
    assert abs(ax @ y - x @ aty) <= 1e-13 * scale


# ---- arrays: every slice converted on its own ------------------------------------------------

def one_at_a_time(x, source, target, axis, transpose):
    """Each slice along axis converted alone, as float64 (real and imaginary parts apart), then
    rounded once to the result's dtype."""
    x = np.asarray(x)
    result = np.float64 if x.dtype.kind in "biu" else x.dtype.newbyteorder("=")
    wide = np.moveaxis(x.astype(np.complex128 if x.dtype.kind == "c" else np.float64), axis, -1)
    out = np.empty(wide.shape, wide.dtype)
    one = functools.partial(convert, source=source, target=target, method="direct", transpose=transpose)
    for index in np.ndindex(wide.shape[:-1]):
        v = np.ascontiguousarray(wide[index])
        if v.dtype.kind == "c":
            out[index].real, out[index].imag = one(v.real), one(v.imag)
        else:
            out[index] = one(v)
    return np.moveaxis(out, -1, axis).astype(result)


LAYOUTS = [  # (shape, axis, dtype, layout)
    ((37,), 0, np.float64, "C"),
    ((4, 37), 1, np.float32, "C"),
    ((37, 5), 0, np.float64, "F"),
    ((3, 20, 4), 1, np.complex128, "C"),
    ((6, 21), -1, np.complex64, "swapped"),
    ((5, 300), 1, np.float64, "strided"),
    ((40, 300), 1, np.float16, "C"),
    ((8, 9), 0, np.int64, "C"),
    ((0, 9), 1, np.float64, "C"),
    ((9, 0), 1, np.float64, "C"),
]


def laid_out(x, layout):
    if layout == "F":
        return np.asfortranarray(x)
    if layout == "swapped":
        return x.astype(x.dtype.newbyteorder())
    if layout == "strided":
        return np.repeat(x, 2, axis=0)[::2, :]
    return x


@pytest.mark.parametrize("source, target, transpose", [(J, P, False), (U, kavo.Ultraspherical(1.5), True),
                                                       (kavo.Legendre(orthonormal=True), T, True)], ids=repr)
@pytest.mark.parametrize("shape, axis, dtype, layout", LAYOUTS)
def test_every_slice_has_the_bits_it_has_alone(shape, axis, dtype, layout, source, target, transpose):
    x = laid_out(data(shape, dtype, seed=sum(shape)), layout)
    expected = one_at_a_time(x, source, target, axis, transpose)
    for workers in (1, 3):
        result = convert(x, source, target, axis, method="direct", workers=workers, transpose=transpose)
        assert_same_bits(result, expected)
    out = np.empty_like(expected)
    assert convert(x, source, target, axis, out=out, method="direct", transpose=transpose) is out
    assert_same_bits(out, expected)
    if x.dtype == expected.dtype and x.dtype.isnative:  # in place
        y = x.copy()
        assert convert(y, source, target, axis, out=y, method="direct", transpose=transpose) is y
        assert_same_bits(y, expected)


def test_fmm_bits_depend_on_the_slice_alone():
    x = data((40, 2000), seed=8)
    alone = np.stack([convert(row, J, P, method="fmm") for row in x])
    for workers in (1, 4):
        assert_same_bits(convert(x, J, P, method="fmm", workers=workers), alone)
        assert_same_bits(convert(np.asfortranarray(x.T), J, P, 0, method="fmm", workers=workers), alone.T)


@pytest.mark.parametrize("source, target", [(J, P), (U, kavo.Ultraspherical(2)), (U, T)], ids=repr)
def test_auto_takes_fmm_from_its_crossover_where_there_is_a_dense_step(source, target):
    """(U -> C^(2) is a band, U -> T running sums: O(n), and direct at every length.)"""
    start = kavo._convert._fmm_from()["convert"]
    dense = source == J
    for n in (start - 1, start, 3 * start):
        x = data(n, seed=n)
        expected = "fmm" if dense and n >= start else "direct"
        assert_same_bits(convert(x, source, target, method="auto"), convert(x, source, target, method=expected))
    if dense:  # the two methods differ there, so the comparison above tells them apart
        x = data(3 * start, seed=3)
        assert convert(x, J, P, method="fmm").tobytes() != convert(x, J, P, method="direct").tobytes()


# ---- Dask, the caller's code, threads, memory, Ctrl-C ---------------------------------------

def test_dask_gives_the_numpy_result():
    da = pytest.importorskip("dask.array")
    x = data((6, 50), seed=9)
    lazy = kavo.convert(da.from_array(x, chunks=(4, 20)), J, U, 1, transpose=True, method="direct")
    assert isinstance(lazy, da.Array)
    assert_same_bits(np.asarray(lazy), convert(x, J, U, 1, transpose=True, method="direct"))
    with pytest.raises(TypeError, match=r"^kavo\.convert\(\): target must be a basis"):
        kavo.convert(da.from_array(x), J, "U")


def test_the_bases_are_read_before_the_callers_code_runs():
    source = kavo.Jacobi(2.3, -0.7)
    x = data((3, 30), seed=10)
    expected = convert(x, source, P, 1)
    axis = Index(1, lambda: object.__setattr__(source, "_parameters", (-0.5, 0.5, True)))
    assert_same_bits(convert(x, source, P, axis), expected)


def test_the_interpreter_lock_is_released_while_a_family_conversion_runs():
    x = data(20000, seed=11)  # about 0.1 s by direct
    assert_other_threads_run_during(lambda: convert(x, J, P, method="direct", workers=1))


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer needs more address space than the test leaves")
def test_memory_running_out_is_a_memory_error_that_writes_nothing():
    out = run_python("""
        import resource
        import numpy as np, kavo, kavo._convert as kc
        J, P = kavo.Jacobi(2.3, -0.7), kavo.Legendre()
        x = np.ones((16, 1 << 16))
        out = np.zeros_like(x)
        kc.convert(x[:, :8], J, P)
        # Room for a few MiB more: not for the units' 16 MiB of buffers.
        mapped = int(open("/proc/self/statm").read().split()[0]) * 4096
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (4 << 20), resource.RLIM_INFINITY))
        try:
            kc.convert(x, J, P, out=out, method="direct")
        except MemoryError as exc:
            print(exc, (out == 0).all())
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print((kc.convert(x[:, :16], J, P) == kc.convert(x[:, :16].copy(), J, P)).all())
    """).stdout.splitlines()
    assert out == ["kavo.convert(): cannot allocate its working buffers True", "True"]


def test_sigint_ends_a_long_family_conversion():
    out = run_python(PRELUDE + textwrap.dedent("""
        import kavo
        x = np.random.default_rng(1).uniform(-1, 1, 1 << 18)
        kept = x.tobytes()
        out = np.full_like(x, np.nan)
        result = interrupted(lambda: kc.convert(x, kavo.Jacobi(2.3, -0.7), kavo.Legendre(), method="direct", out=out))
        result["input_untouched"] = x.tobytes() == kept
        result["out_not_all_written"] = bool(np.isnan(out).any())
        result["next_calls_right"] = next_calls_right(2)
        print(json.dumps(result))
    """)).stdout
    result = json.loads(out.splitlines()[-1])
    print(f"family conversion: {result['raised']} {1e3 * result['after_signal']:.0f} ms after SIGINT")
    assert result == {**result, "raised": "KeyboardInterrupt", "input_untouched": True,
                      "out_not_all_written": True, "next_calls_right": True}
