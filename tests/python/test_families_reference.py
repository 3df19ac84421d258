"""The reference conversions of families_reference against published-precision values, against
Gauss-Jacobi projections and three-term recurrences, and its fast products against its exact
matrices. These tests need no kavo: they check the judge, not the library."""

from fractions import Fraction

import mpmath
import numpy as np
import pytest

import families_reference as ref
from families_reference import chebyshev as T
from families_reference import chebyshev_u as U
from families_reference import jacobi as J
from families_reference import legendre as P
from families_reference import ultraspherical as C

mp = mpmath.mp
HALF = Fraction(1, 2)

# (source, target, n, m, c_{n,m} to 25 digits), parameters as decimals; T in the standard
# convention f = sum c_k T_k; a ~ (orthonormal=True) on both sides.
VALUES = [
    (C("3.5"), C("0.001"), 10, 4, "3.895516812998203824674553e+6"),
    (C("3.5"), C("0.001"), 1000, 0, "2.84518380824852460081011e+12"),
    (C("3.5"), C("0.001"), 1000, 998, "3.304169840161307288282551e+13"),
    (C("3.5"), C("0.001"), 1000, 1000, "9.485753289077826152940021e+12"),
    (C("0.001"), C("3.5"), 10, 4, "-3.302694026692069604286005e-6"),
    (C("0.001"), C("3.5"), 1000, 0, "2.230920785528322031665152e-26"),
    (C("0.001"), C("3.5"), 1001, 1, "2.842747731322248024179943e-26"),
    (P(), T(), 1000, 0, "6.363015420986329090016075e-4"),
    (P(), T(), 1001, 1, "1.27133302123898511359403e-3"),
    (P(), T(), 1000, 1000, "3.567802229170864146047613e-2"),
    (T(), P(), 1000, 0, "-1.000001000001000001000001e-6"),
    (T(), P(), 1001, 999, "-14.01422270654095298177585"),
    (U(), P(), 1000, 0, "9.99000999000999000999001e-4"),
    (T(), C("1.5"), 11, 1, "1.221001221001221001221001e-3"),
    (T(), C("1.5"), 1000, 0, "9.00009000081900738006643e-12"),
    (C("-0.45"), U(), 20, 0, "-1.609724294830757981905274e-6"),
    (C("-0.45"), U(), 1000, 0, "-6.711988138593861361384964e-15"),
    (J("2.3", "-0.7"), J("-0.5", "-0.7"), 10, 3, "48.08400944843059549031477"),
    (J("2.3", "-0.7"), J("-0.5", "-0.7"), 1000, 0, "1848.507451336497879589898"),
    (J("2.3", "-0.7"), J("-0.5", "-0.7"), 1000, 999, "19.45400233240210726348608"),
    (J("2.3", "-0.7"), J("-0.5", "-0.7"), 1000, 1000, "6.957590468222034600799694"),
    (J("-0.5", "-0.5"), J("2.3", "-0.5"), 10, 3, "-3.83386672717518853129443e-5"),
    (J("-0.5", "-0.5"), J("2.3", "-0.5"), 1000, 0, "-1.16563633794454544033935e-21"),
    (J("2.3", "-0.7"), J("2.3", "0.5"), 10, 3, "-1.078759197754500284367685e-3"),
    (J("2.3", "-0.7"), J("2.3", "0.5"), 1000, 1, "-1.9054941897686912304963e-11"),
    (J("2.3", "-0.7"), J("2.3", "0.5"), 1000, 0, "1.084149068236958282954568e-11"),
    (J("2.3", "-0.7"), P(), 300, 0, "4.76314968138036908550305"),
    (J("2.3", "-0.7"), P(), 300, 300, "3.020978873057375926092955"),
    (P(), J("2.3", "-0.7"), 10, 3, "-0.519555419110943225011129"),
    (P(), J("2.3", "-0.7"), 300, 0, "3.479404411298246741656349e-2"),
    (J("2.3", "-0.7"), T(), 300, 0, "563.4860630087840813035523"),
    (C("3.5", True), C("0.001", True), 10, 4, "56.08743142462927453320915"),
    (C("3.5", True), C("0.001", True), 1000, 0, "2.369650493067355949263795e+6"),
    (J("2.3", "-0.7", True), T(True), 10, 3, "33.38716320216237384359105"),
]

# (basis, n, h_n)
NORMS = [
    (J("2.3", "-0.7"), 0, "13.09402387789124467865312"),
    (J("2.3", "-0.7"), 1, "2.818061660676593963449258"),
    (J("2.3", "-0.7"), 1000, "3.032369246526940902753224e-3"),
    (C("0.001"), 0, "3.137245651817602762637505"),
    (C("0.001"), 1, "6.268223080554650874400609e-6"),
    (C("0.001"), 1000, "6.369092989660640654396973e-12"),
    (C("3.5"), 0, "0.9142857142857142857142857"),
    (C("3.5"), 1000, "4522729276978.418734429497"),
    (C("-0.45"), 0, "21.35344933248004228046475"),
    (C("-0.45"), 1000, "1.816140150665709439112626e-9"),
    (J("-0.5", "-0.5"), 1000, "4.998750156289050278934719e-4"),
    (T(), 0, lambda: mp.pi),
    (T(), 1000, lambda: mp.pi / 2),
    (U(), 7, lambda: mp.pi / 2),
    (P(), 1000, Fraction(2, 2001)),
]


def close(value, expected, digits=24):
    expected = expected() if callable(expected) else expected
    return abs(mp.mpf(value) - mp.mpf(expected)) <= mp.mpf(10) ** -digits * abs(mp.mpf(expected))


def test_entries_match_the_table():
    with mp.workdps(40):
        wrong = [(str(s), str(t), n, m, mp.nstr(ref.entry(s, t, n, m, "mp"), 26), value)
                 for s, t, n, m, value in VALUES if not close(ref.entry(s, t, n, m, "mp"), value)]
    assert not wrong


def test_rational_parameters_give_exact_rationals():
    assert ref.entry(J("2.3", "-0.7"), T(), 10, 3) == Fraction(18969242709123, 1280000000000)
    assert ref.entry(J("2.3", "-0.7"), P(), 10, 3) == Fraction(467305967457, 40000000000)
    # Closed forms: T -> P at m = 0 is 1/(1 - n^2) for even n, U -> P is 1/(n + 1); T -> U is
    # banded: 1/2 on the diagonal (1 at (0, 0)), -1/2 two above it.
    assert [ref.entry(T(), P(), n, 0) for n in (2, 4, 6)] == [Fraction(1, 1 - n * n) for n in (2, 4, 6)]
    assert [ref.entry(U(), P(), n, 0) for n in (2, 4, 6)] == [Fraction(1, n + 1) for n in (2, 4, 6)]
    a = ref.matrix(T(), U(), 6)
    expected = np.diag([Fraction(1)] + [HALF] * 5) - np.diag([HALF] * 4, 2)
    assert (a == expected).all()


def test_norms_match_the_table():
    with mp.workdps(40):
        wrong = [(str(b), n) for b, n, value in NORMS
                 if not close(ref.norms(b, n + 1, ref.Exact(mp.mpf))[n], value)]
    assert not wrong


# Pairs whose n x n matrices are checked against the Gauss projection: every kind of step and
# scaling, and the special cases (T on either side, lam < 0 and near 0, banded raises,
# alpha + beta = -1, gamma + beta = -1, alpha near -1, both parameters changed).
PROJECTED = [
    (T(), C(0.001)), (C(0.001), T()), (C(-0.45), P()), (P(), C(-0.45)), (U(), T()), (C(3.5), C(1.5)),
    (C(0.25), C(2.25)), (J(2.3, -0.7), J(-0.5, -0.7)), (J(0.7, -0.7), J(-0.3, -0.7)),
    (J(0.25, -0.7), J(2.25, -0.7)), (J(-0.999, 0.5), J(3, 0.5)), (J(2.3, -0.7), J(2.3, 0.5)),
    (J(-0.3, -0.7), J(1.2, 3.5)), (J(2.3, -0.7), T()), (T(), J(2.3, -0.7)), (J(0.5, 0.5), U()),
    (J(-0.5, -0.5), T()), (C(-0.45), J(2.3, -0.7)), (J(10, 3), P()),
    (C(3.5, True), C(0.001, True)), (P(), T(True)), (J(2.3, -0.7, True), T(True)), (C(-0.45, True), U(True)),
]


@pytest.mark.parametrize("source, target", PROJECTED, ids=[f"{s} -> {t}" for s, t in PROJECTED])
def test_matrices_are_the_gauss_projections(source, target):
    n = 9
    with mp.workdps(40):
        exact = ref.matrix(source, target, n, "mp")
        projected = ref.projection(source, target, n)
        scale = max(abs(v) for v in exact.flat)
        assert max(abs(a - b) for a, b in zip(exact.flat, projected.flat, strict=True)) <= 1e-30 * scale


@pytest.mark.parametrize("source, target", [
    (J(2.3, -0.7), J(-0.5, 0.5)), (J(-0.999, 2.3), J(0.25, -0.75)), (C(3.5), J(-0.3, -0.7)), (P(), U()),
    (J(0.5, 0.5), J(-0.5, -0.5)), (J(-0.5, -0.5), C(1.5)),
])
def test_every_route_gives_the_same_rationals(source, target):
    # alpha first, beta first, and (for symmetric pairs) the ultraspherical step against the
    # Jacobi route: the same exact matrix.
    routes = [ref.matrix(source, target, 10, Fraction, order) for order in ("alpha", "beta", "jacobi")]
    assert all((r == routes[0]).all() for r in routes[1:])


@pytest.mark.parametrize("source, target, n", [
    (J(2.3, -0.7), T(), 160), (P(), J(2.3, -0.7), 161), (C(3.5), C(0.001), 1000), (T(), P(), 1001),
    (J(2.3, -0.7), J(-0.5, -0.7), 1000), (J(-0.5, -0.5, True), J(2.3, -0.5, True), 999),
])
def test_columns_sum_to_the_source_polynomial(source, target, n):
    with mp.workdps(40):
        column = ref.column(source, target, n, "mp")
        worst = max(ref.residual(source, target, n, column, x) for x in (1, -0.9999, 0.3, -0.71))
    assert worst <= 1e-32


def exact_float(matrix):
    return np.array([[float(v) for v in row] for row in matrix])


@pytest.mark.parametrize("source, target", [
    (C(3.5), C(0.001)), (T(True), P(True)), (J(2.3, -0.7), J(-0.5, -0.7)), (J(10, 3), J(2.3, -0.7, True)),
    (C(3.5), J(-0.3, -0.7)), (J(2.3, -0.7), T()),
])
def test_fast_products_match_the_exact_matrix(source, target):
    n = 40
    with mp.workdps(40):
        exact = ref.matrix(source, target, n, "mp")
        x = np.random.default_rng(2).uniform(-1, 1, (2, n))
        product = ref.Product(source, target, n)
        for transpose in (False, True):
            a = exact.T if transpose else exact
            y = product.apply(x, transpose)
            for k in range(2):
                expected = [mp.fsum(a[i, j] * mp.mpf(x[k, j]) for j in range(n)) for i in range(n)]
                scale = max(abs(e) for e in expected)
                error = max(abs(mp.mpf(float(v)) + mp.mpf(float(v - ref.L(float(v)))) - e)
                            for v, e in zip(y[k], expected, strict=True))
                assert error <= 1e-18 * scale
            magnitude = np.abs(x) @ np.abs(exact_float(a)).T
            rows = product.sampled_rows() if not product.exact else np.arange(n)
            np.testing.assert_allclose(product.magnitude(x, transpose)[:, rows], magnitude[:, rows], rtol=1e-12)


def test_rows_and_long_tables_match_the_exact_ones():
    with mp.workdps(40):
        # Rows: single steps, rows of A and of A^T.
        for source, target in ((C(1.5, True), C(-0.45, True)), (J(2.3, -0.7), J(2.3, 0.5)), (U(), T())):
            exact = exact_float(ref.matrix(source, target, 30, "mp"))
            rows = ref.Rows(source, target, 30)
            for i in (0, 1, 17, 29):
                for transpose, a in ((False, exact), (True, exact.T)):
                    start, values = rows.row(i, transpose)
                    np.testing.assert_allclose(values.astype(float), a[i, start:start + len(values)], rtol=1e-15)
                    assert not a[i, :start].any()
        # Tables past the recurrence's length take gamma seeds: the same values.
        count = ref.LongDouble.RECURRENCE_UP_TO + 300
        for p, q in ((mp.mpf(2.3) - mp.mpf(-0.5), 1), (mp.mpf(-0.45), mp.mpf(1.5) + 1), (mp.mpf(0.5), 1)):
            seeded = ref.LongDouble().ratio(p, q, count)
            recurred = ref.to_longdouble(ref.Exact(mp.mpf).ratio(p, q, count))
            assert np.abs(seeded / recurred - 1).max() <= 1e-17
