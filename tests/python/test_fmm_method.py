"""kavo.cheb2leg and kavo.leg2cheb with method="fmm" and "auto": fmm against the exact products
in long double (and the exact method as a loose check); every shape, dtype, axis and out= giving
the bits of the float64 vectors converted alone; results independent of the workers and of what
ran before; auto as exact below its crossover and as fmm from it on."""

import hashlib

import mpmath
import numpy as np
import pytest

import kavo
import kavo._convert as kc
from conftest import run_python
from test_cheb2leg import LAYOUTS, assert_same_bits, data

pytestmark = pytest.mark.paths

FUNCTIONS = {"cheb2leg": kc.cheb2leg, "leg2cheb": kc.leg2cheb}
L = np.longdouble


def w_table(count):
    """w(p) = binom(2p, p) / 4^p for p < count in long double, each rounded from 30 digits."""
    mpmath.mp.dps = 30
    table = np.empty(count, L)
    w = mpmath.mpf(1)
    for p in range(count):
        if p:
            w = w * (2 * p - 1) / (2 * p)
        high = float(w)
        table[p] = L(high) + L(float(w - high))
    return table


def matrices(n):
    """D (DCT-side b -> Legendre a) and N (a -> b) in long double: for j - i even and >= 0,
    with k = (j - i) / 2 and m = (i + j) / 2, N_ij = w(k) w(m); D_ii = 1 / w(i) (D_00 = 1) and
    D_ij = -(2i + 1) j w(k - 1) / ((j - i) (i + j + 1) m w(m)) for j > i."""
    w = w_table(n + 1)
    i, j = np.arange(n)[:, None], np.arange(n)[None, :]
    upper = (j >= i) & ((j - i) % 2 == 0)
    k, m = np.where(upper, (j - i) // 2, 0), (i + j) // 2
    N = np.where(upper, w[k] * w[m], L(0))
    off = -(2 * i + 1).astype(L) * j * w[np.maximum(k - 1, 0)] / (
        np.maximum(j - i, 1).astype(L) * (i + j + 1) * np.maximum(m, 1) * w[m])
    D = np.where(upper & (j > i), off, L(0))
    D[0, 0] = 1
    D[np.arange(1, n), np.arange(1, n)] = 1 / w[1:n]
    return D, N


@pytest.fixture(scope="module", params=[1025, 2000])
def case(request):
    """Vectors uniform in [-1, 1), in [0, 1) and decaying like k^(-1/2), with their conversions
    in long double."""
    n = request.param
    D, N = matrices(n)
    rng = np.random.default_rng(n)
    x = np.stack([rng.uniform(-1, 1, n), rng.uniform(0, 1, n), rng.uniform(-1, 1, n) / np.sqrt(np.arange(1, n + 1))])
    half = np.full(n, L(0.5))
    half[0] = 1
    wide = x.astype(L)
    return x, {"cheb2leg": (D @ (wide * half).T).T, "leg2cheb": (N @ wide.T).T / half}


def normwise_errors(y, reference):
    """max |y - y*| / max |y*| of each vector (row)."""
    return (np.abs(y - reference).max(axis=-1) / np.abs(reference).max(axis=-1)).astype(float)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_fmm_is_within_3e_15_of_the_product_in_long_double(name, case):
    x, references = case
    reference = references[name]
    fmm = FUNCTIONS[name](x, method="fmm")
    assert normwise_errors(fmm, reference).max() <= 3e-15
    # The reference checked against the exact method, whose O(n^2) sums lose a little more.
    assert normwise_errors(FUNCTIONS[name](x, method="direct"), reference).max() <= 1e-13
    # The same bits along another axis and for each vector alone.
    assert_same_bits(FUNCTIONS[name](np.asfortranarray(x.T), 0, method="fmm"), fmm.T)
    assert_same_bits(FUNCTIONS[name](x[1], method="fmm"), fmm[1])


def fmm_alone(name, x, axis=-1):
    """The contract of fmm for any array: each float64 vector along axis converted alone (real
    and imaginary parts apart), rounded once to the result's dtype."""
    x = np.asarray(x)
    wide = np.moveaxis(x.astype(np.complex128 if x.dtype.kind == "c" else np.float64), axis, -1)
    out = np.empty(wide.shape, wide.dtype)
    for index in np.ndindex(wide.shape[:-1]):
        one = lambda v: FUNCTIONS[name](np.ascontiguousarray(v), method="fmm", workers=1)
        out[index] = one(wide[index].real) + 1j * one(wide[index].imag) if x.dtype.kind == "c" else one(wide[index])
    return np.moveaxis(out, -1, axis).astype(np.float64 if x.dtype.kind in "biu" else x.dtype.type)


# (shape, axis, dtype, layout, workers): one vector, tiles and the vectors left over on one thread,
# vectors shared out to threads, a few long vectors whose steps the threads share; every dtype.
CASES = [
    ((700,), -1, "f8", "reversed", None),
    ((3, 300), 1, "f8", "big-endian", None),
    ((37, 520), 1, "f8", "contiguous", 1),
    ((520, 37), 0, "f4", "fortran", 1),
    ((5, 7, 600), -1, "f8", "strided", 4),
    ((40, 3000), 1, "c16", "contiguous", 8),
    ((2, 70000), 1, "f8", "unaligned", 3),
    ((900, 4), 0, "c8", "big-endian", 2),
    ((6, 800), 1, "f2", "read-only", None),
    ((4, 1000), -1, "i8", "contiguous", None),
]


@pytest.mark.parametrize("shape, axis, dtype, layout, workers", CASES)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_vector_has_the_bits_it_has_alone(name, shape, axis, dtype, layout, workers):
    x = data(shape, seed=shape[axis], dtype=np.complex128 if dtype.startswith("c") else np.float64)
    if np.dtype(dtype).kind in "biu":
        x = x * 10
    x = LAYOUTS[layout](x.astype(dtype))
    before = x.copy()
    assert_same_bits(FUNCTIONS[name](x, axis, method="fmm", workers=workers), fmm_alone(name, x, axis))
    assert_same_bits(x, before)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_results_do_not_depend_on_the_workers(name):
    # One long vector; fewer vectors than threads; tiles and vectors left over shared out.
    for shape in [(1 << 17,), (5, 20000), (250, 1024)]:
        x = data(shape, seed=shape[-1])
        first = FUNCTIONS[name](x, method="fmm", workers=1)
        for workers in (3, 8):
            assert_same_bits(FUNCTIONS[name](x, method="fmm", workers=workers), first)


def test_results_do_not_depend_on_what_ran_before():
    x = np.random.default_rng(11).standard_normal((3, 5000))
    code = """
        import hashlib, numpy as np, kavo._convert as kc
        x = np.random.default_rng(11).standard_normal((3, 5000))
        print(hashlib.sha256(kc.cheb2leg(x, method="fmm").tobytes()).hexdigest(),
              hashlib.sha256(kc.leg2cheb(x, method="fmm").tobytes()).hexdigest())
    """
    # In this process after conversions of other lengths (so with other plans in the cache), and
    # as the first conversion of a fresh process.
    for n in (129, 4999, 5001, 20000, 64):
        kavo.cheb2leg(data((2, n)), method="fmm", workers=3)
        kavo.leg2cheb(data((n,)), method="fmm")
    here = [hashlib.sha256(f(x, method="fmm").tobytes()).hexdigest() for f in FUNCTIONS.values()]
    assert run_python(code).stdout.split() == here


@pytest.mark.parametrize("name", FUNCTIONS)
def test_auto_is_exact_below_the_crossover_and_fmm_from_it_on(name):
    crossover = kc._fmm_from()[name]
    assert 129 <= crossover <= 4096
    for n in (5, 128, crossover - 1, crossover, crossover + 1, 3 * crossover):
        x = data((3, n), seed=n)
        expected = FUNCTIONS[name](x, method="direct" if n < crossover else "fmm")
        assert_same_bits(FUNCTIONS[name](x), expected)
        assert_same_bits(getattr(kavo, name)(x[0]), expected[0])  # the one-vector fast path
    # Where the fast method has no level it is the exact one, batched and on the one-vector fast
    # path alike (n = 129 has a level).
    x = data((4, 128), seed=1)
    assert_same_bits(FUNCTIONS[name](x, method="fmm"), FUNCTIONS[name](x, method="direct"))
    for n in (1, 8, 128):
        assert_same_bits(getattr(kavo, name)(x[0, :n], method="fmm"), getattr(kavo, name)(x[0, :n], method="direct"))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_out(name):
    x = data((20, 1500), seed=12)
    expected = FUNCTIONS[name](x, method="fmm")
    y = x.copy()
    assert FUNCTIONS[name](y, out=y, method="fmm", workers=3) is y
    assert_same_bits(y, expected)
    transposed = np.zeros((1500, 20)).T
    FUNCTIONS[name](x, out=transposed, method="fmm")
    assert_same_bits(transposed, expected)
    shifted = np.concatenate([x.ravel(), np.zeros(7)])
    FUNCTIONS[name](shifted[:-7].reshape(20, 1500), out=shifted[7:].reshape(20, 1500), method="fmm")
    assert_same_bits(shifted[7:].reshape(20, 1500), expected)
    half = np.zeros((20, 1500), np.float16)
    FUNCTIONS[name](x.astype(np.float16), out=half, method="fmm")
    assert_same_bits(half, fmm_alone(name, x.astype(np.float16)))



@pytest.mark.parametrize("name, scale", [("cheb2leg", 1e303), ("leg2cheb", 1e307)])
def test_fmm_at_the_top_of_the_range(name, scale):
    # Values where the moments of the steps would overflow unless scaled, and the exact product
    # still fits with room to spare.
    x = np.random.default_rng(65536).uniform(-1, 1, 65536) * scale
    fmm, direct = FUNCTIONS[name](x, method="fmm"), FUNCTIONS[name](x, method="direct")
    assert np.isfinite(direct).all() and np.isfinite(fmm).all()
    assert normwise_errors(fmm, direct) <= 1e-13


@pytest.mark.parametrize("name", FUNCTIONS)
def test_infinities_and_nans_reach_what_they_reach_in_the_exact_product(name):
    # A tile of vectors: one infinity (far from the rows it reaches, or near them), two of
    # opposite sign in the same rows, a NaN, none.
    x = data((9, 1025), seed=4)
    x[0, 700] = np.inf
    x[1, 1000], x[1, 1024] = np.inf, -np.inf
    x[2, 512] = np.nan
    x[3, 1], x[3, 1023] = -np.inf, -np.inf
    fmm, direct = FUNCTIONS[name](x, method="fmm"), FUNCTIONS[name](x, method="direct")
    assert (np.isnan(fmm) == np.isnan(direct)).all()
    assert (np.isinf(fmm) == np.isinf(direct)).all() and (fmm[np.isinf(fmm)] == direct[np.isinf(direct)]).all()
    reached = ~np.isfinite(direct)
    assert reached[:4].any(axis=1).all() and not reached[4:].any()
    # Elsewhere the bits of the input with those entries zeroed.
    zeroed = FUNCTIONS[name](np.where(np.isfinite(x), x, 0.0), method="fmm")
    assert_same_bits(np.where(reached, 0.0, fmm), np.where(reached, 0.0, zeroed))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_one_vector_on_the_fast_path_has_the_bits_of_a_row_of_a_batch(name):
    # A lone 1-d float64 vector goes to its plan's apply on the caller's memory (cheb2leg scales a
    # copy, leg2cheb its output in place); a row of a batch of 16 goes through the engine's tiles.
    # Both give each vector the bits it has alone: ordinary, with infinities and NaNs, and scaled
    # far beyond 2^900, each a view that starts one double into its row.
    rng = np.random.default_rng(8)
    for n in (129, 1024, 3001):
        batch = rng.uniform(-1, 1, (16, n + 1))
        batch[1, [3, n // 2]] = [np.inf, np.nan]
        batch[2] *= 2.0**960
        expected = FUNCTIONS[name](batch[:, 1:], method="fmm")
        for row in range(3):
            vector = batch[row, 1:]
            for kw in ({"method": "fmm"}, {"method": "fmm", "workers": 1}, {}):
                if not kw and n < kc._fmm_from()[name]:
                    continue
                assert_same_bits(FUNCTIONS[name](vector, **kw), expected[row])
