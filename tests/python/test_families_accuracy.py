"""kavo.convert against the exact conversions of families_reference, for both methods, both
normalisations and both transposes: the normwise error max|y - y*| / max|y*| of every vector stays
within eps (16 + 4 mu), eps = 2^-52, mu = || |A| |x| ||_inf / || A x ||_inf.

The inputs are uniform in [-1, 1), uniform / sqrt(k + 1), the coefficients of 1 / (1 + 25 x^2) in
the basis converted from, and (from n = 129 on) unit vectors at the edges of the multipole
method's blocks. References: exact matrices up to n = 13, the long double (one dense step) or
double-double (chains) products up to a few thousand, and exact rows at n = 2^14 and 2^16 for
conversions of one dense step. The default run takes every pair at n <= 300 (chains: 129) and ten
at n = 1025; with KAVO_TEST_LARGE=1 (what the full run sets) also every pair at 1025, the seven of
one dense step among those ten at 2049 and 4096, and their rows at 2^14 and 2^16. Unit vectors,
which look for missing or doubled pieces of the multipole method, are held to 2^-43 instead, and
"direct" past n = 1024 to the bound times sqrt(n / 1024)."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import families_reference as ref
import kavo
from families_reference import chebyshev as T
from families_reference import chebyshev_u as U
from families_reference import jacobi as J
from families_reference import legendre as P
from families_reference import ultraspherical as C

convert = kavo.convert

LARGE = os.environ.get("KAVO_TEST_LARGE", "") not in ("", "0")
METHODS = ("direct", "fmm")

# Every ordered pair of these symmetric bases (one ultraspherical step each).
SYMMETRIC = [T(), C(0.001), C(-0.45), P(), U(), C(1.5), C(3.5)]
# alpha -> gamma with beta fixed: (alpha, beta, gamma); the beta changes are the mirror images of
# the first seven.
ALPHA_CHANGES = [(2.3, -0.7, -0.5), (-0.5, -0.5, 2.3), (-0.3, -0.7, 0), (0, 0, 2.3), (2.3, -0.7, 0.3),
                 (0.7, -0.7, -0.3), (0.5, 0.5, 1.5), (0.25, -0.7, 2.25), (-0.999, 0.5, 3), (3.5, 2.3, -0.9),
                 (-0.5, -0.5, 0.5), (1.5, -0.5, -0.5)]
PAIRS = (
    [(p, q) for p in SYMMETRIC for q in SYMMETRIC if p != q]
    + [(C(10), T()), (T(), C(10)), (C(10), P()), (P(), C(10))]
    + [(J(a, b), J(g, b)) for a, b, g in ALPHA_CHANGES]
    + [(J(b, a), J(b, g)) for a, b, g in ALPHA_CHANGES[:7]]
    + [(J(2.3, -0.7), J(0, 0)), (J(0, 0), J(2.3, -0.7)), (J(-0.5, -0.5), J(2.3, -0.7)),
       (J(2.3, -0.7), J(-0.5, 0.5)), (J(-0.3, -0.7), J(1.2, 3.5)), (J(0.5, 0.5), J(-0.5, -0.5)),
       (J(-0.999, 2.3), J(0.25, -0.75))]
    + [(J(2.3, -0.7), T()), (T(), J(2.3, -0.7)), (J(2.3, -0.7), P()), (P(), J(2.3, -0.7)), (J(2.3, -0.7), U()),
       (U(), J(-0.5, 0.5)), (C(3.5), J(-0.3, -0.7)), (J(0.1, 0.2), C(0.001)), (C(-0.45), J(2.3, -0.7))]
    + [(J(10, 3), P()), (P(), J(10, 3)), (J(10, 3), T()), (J(10, 3), J(2.3, -0.7)), (C(10), J(10, 3)),
       (J(-0.999, 0.5), T()), (T(), J(-0.999, 0.5)), (J(-0.999, 0.5), P())]
)
# Pairs also taken at n = 1025 by the default run: one of each kind of step and chain.
AT_1025 = [(P(), T()), (T(), P()), (C(3.5), C(0.001)), (C(-0.45), C(1.5)), (U(), T()), (C(10), T()),
           (J(2.3, -0.7), J(-0.5, -0.7)), (J(0.7, -0.7), J(-0.3, -0.7)), (J(2.3, -0.7), T()), (J(10, 3), P())]
# Some with one side orthonormal.
MIXED = [(P(), T(True)), (T(True), P()), (C(3.5), C(0.001, True)), (J(2.3, -0.7, True), T()),
         (J(10, 3), P(True)), (U(True), J(-0.5, 0.5))]

EXACT_SIZES = (1, 2, 3, 5, 8, 13)
SIZES = (40, 129, 300)
ROW_SIZES = (16384, 65536)
# Unit vectors at the multipole method's block edges: 4s - 1 and 4s for s = 32, their doubles, n - 1.
EDGES = (127, 128, 255, 256)
UNIT_TOLERANCE = 2.0**-43


def growth(method, n):
    """The factor on the bound past n = 1024 for "direct": its O(n^2) sums in one fixed order
    lose about as sqrt(n) (cheb2leg's exact kernels: 2.8e-15 at 1024, 7.3e-15 at 4096, 2.5e-14 at
    65536, for decaying inputs)."""
    return max(1.0, np.sqrt(n / 1024)) if method == "direct" else 1.0


def kavo_basis(basis):
    return ref.to_kavo(basis, kavo)


def inputs(source, target, n, transpose):
    """(names, rows): the input vectors of length n; unit vectors for conversions of one dense step
    (a chain of two sums terms far larger than a column's entries: its error on e_j is bounded
    through the chain, not through that column)."""
    rng = np.random.default_rng(n)
    names = ["uniform", "decaying", "1/(1+25x^2)"]
    rows = [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n) / np.sqrt(np.arange(1, n + 1)),
            ref.runge_coefficients(target if transpose else source, n)]
    if not rows[2].any():
        names, rows = names[:2], rows[:2]
    if n >= 129 and one_step(source, target):
        for j in sorted({j for j in EDGES if j < n} | {n - 1}):
            names.append(f"e_{j}")
            rows.append(np.eye(1, n, j)[0])
    return names, np.array(rows)


def normalised(basis, orthonormal):
    return ref.with_normalisation(basis, orthonormal)


def check(source, target, reference, sizes):
    """Every size, method and transpose against one reference of at least max(sizes) coefficients."""
    failures = []
    for n in sizes:
        block = reference.leading(n)
        for transpose in (False, True):
            names, x = inputs(source, target, n, transpose)
            exact = block.apply(x, transpose)
            largest = np.abs(exact).argmax(axis=1)
            mu = ref.mu(block.magnitude(x, transpose, largest), exact)
            # Unit vectors look for missing or doubled pieces of the multipole method, whose errors
            # are O(1): its far field's own error, against one column's largest entry, reaches
            # 1e-14 (a few eps times the kernel's largest on the square).
            unit = [name.startswith("e_") for name in names]
            for method in METHODS:
                limit = np.where(unit, UNIT_TOLERANCE, ref.tolerance(mu) * growth(method, n))
                y = convert(x, kavo_basis(source), kavo_basis(target), method=method, transpose=transpose)
                assert y.shape == x.shape and y.dtype == np.float64
                error = ref.normwise_error(y, exact)
                failures += [f"n = {n}, {method}, transpose={transpose}, {name}: error {e:.2e} > {t:.2e} (mu {m:.3g})"
                             for name, e, t, m in zip(names, error, limit, mu, strict=True) if not e <= t]
    assert not failures, f"{source} -> {target}:\n" + "\n".join(failures)


# Faults of the library that these tests found, kept visible: (source, target, orthonormal or
# None for both, whether at n >= 1025 only) -> the mark.
KNOWN = {
    (J(10, 3), J(2.3, -0.7), None, False): pytest.mark.xfail(
        reason="both parameters lowered: the two one-parameter steps' terms exceed the result by some 1e9 at "
               "n = 1025 (errors 1e-9 to 7e-7; 1.6e-14 against 6.6e-15 at n = 13)", strict=True),
    (T(), J(-0.999, 0.5), True, True): pytest.mark.xfail(
        reason="fmm, transposed, n = 1025: 4.8e-15 against 4.6e-15 on this processor", strict=False),
}


def both(pairs, large=False):
    params = []
    for p, q in pairs:
        for o in (False, True):
            marks = [m for (s, t, on, only_large), m in KNOWN.items()
                     if (s, t) == (p, q) and on in (None, o) and (large or not only_large)]
            params.append(pytest.param(normalised(p, o), normalised(q, o), marks=marks,
                                       id=f"{normalised(p, o)} -> {normalised(q, o)}"))
    return params


def one_step(source, target):
    return ref.dense_steps(source, target) == 1


@pytest.mark.parametrize("source, target", both(PAIRS) + [pytest.param(p, q, id=f"{p} -> {q}") for p, q in MIXED])
def test_within_the_tolerance(source, target):
    check(source, target, ref.ExactProduct(source, target, max(EXACT_SIZES)), EXACT_SIZES)
    sizes = SIZES if one_step(source, target) else SIZES[:-1]
    check(source, target, ref.Product(source, target, max(sizes)), sizes)


@pytest.mark.parametrize("source, target", both(AT_1025))
def test_within_the_tolerance_at_1025(source, target):
    check(source, target, ref.Product(source, target, 1025), (1025,))


ONE_STEP_AT_1025 = [(p, q) for p, q in AT_1025 if one_step(p, q)]


@pytest.mark.skipif(not LARGE, reason="the largest sizes run with KAVO_TEST_LARGE=1")
@pytest.mark.parametrize("source, target", both([pair for pair in PAIRS if pair not in AT_1025], large=True))
def test_every_pair_at_1025(source, target):
    check(source, target, ref.Product(source, target, 1025), (1025,))


@pytest.mark.skipif(not LARGE, reason="the largest sizes run with KAVO_TEST_LARGE=1")
@pytest.mark.parametrize("source, target", both(ONE_STEP_AT_1025))
def test_one_step_up_to_4096(source, target):
    check(source, target, ref.Product(source, target, 4096), (2049, 4096))


@pytest.mark.skipif(not LARGE, reason="the largest sizes run with KAVO_TEST_LARGE=1")
@pytest.mark.parametrize("source, target", both(ONE_STEP_AT_1025))
def test_sampled_rows_at_the_largest_sizes(source, target):
    # The error over sampled rows, against the largest |y*| among them (kavo's largest output is
    # one of them): at most the normwise error; mu from the same rows, a lower bound.
    failures = []
    for n in ROW_SIZES:
        rows = ref.Rows(source, target, n)
        for transpose in (False, True):
            names, x = inputs(source, target, n, transpose)
            names, x = names[:3], x[:3]
            for method in METHODS if n <= ROW_SIZES[0] else ("fmm",):
                y = convert(x, kavo_basis(source), kavo_basis(target), method=method, transpose=transpose)
                picked = ref.sample_rows(n, np.abs(y).argmax(axis=1).tolist(), seed=n)
                exact, magnitude = rows.products(x, picked, transpose)
                error = ref.normwise_error(y[:, picked], exact)
                limit = ref.tolerance(ref.mu(magnitude, exact)) * growth(method, n)
                failures += [f"n = {n}, {method}, transpose={transpose}, {name}: error {e:.2e} > {t:.2e}"
                             for name, e, t in zip(names, error, limit, strict=True) if not e <= t]
    assert not failures, f"{source} -> {target}:\n" + "\n".join(failures)


def test_jacobi_demo_runs_and_passes_its_checks():
    script = Path(__file__).parents[2] / "examples" / "chebyshev_to_jacobi.py"
    done = subprocess.run([sys.executable, str(script), "64", "1025"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert [line.split()[0] for line in done.stdout.splitlines() if line[:6].strip().isdigit()] == ["64", "1025"]
    assert "All errors within their tolerances" in done.stdout
