"""Conversion matrices between the classical orthogonal bases on [-1, 1], exact or in high
precision, for the tests of kavo.convert and for bench/families_accuracy.py. It imports nothing of
kavo, so that it can judge it.

Bases (`Basis`): Chebyshev T_n and U_n, Legendre P_n, ultraspherical C_n^(lam) (lam > -1/2,
lam != 0) and Jacobi P_n^(alpha, beta) (alpha, beta > -1), in the standard normalisations of
DLMF 18.3, or orthonormal: p_n / sqrt(h_n), h_n the integral of w p_n^2 over the weight
w = (1 - x)^alpha (1 + x)^beta (Table 18.3.1). Parameters are ints, floats (taken at their exact
binary value), Fractions or decimal strings ("2.3" is 23/10 exactly).

The conversion matrix A takes the coefficients a of f = sum_n a_n p_n to those b of
f = sum_m b_m q_m: b = A a, entry (m, n) the coefficient of q_m in p_n, upper triangular, and the
n x n matrix is the leading block of every larger one. Chebyshev T coefficients are the standard
c of f = sum c_k T_k. A conversion is a chain: a diagonal scaling, one or two dense steps, a
diagonal scaling. The entry (m, n), m <= n, of a dense step is row[m] col[n] dif[i] add[j] with
i = n - m, j = n + m, or, for the ultraspherical steps (nonzero only when n - m is even),
i = (n - m) / 2 and j = (n + m) / 2; its entry (0, 0) is 1. Every table is a ratio of Pochhammer
symbols (p)_i / (q)_i = Gamma(p + i) Gamma(q) / (Gamma(p) Gamma(q + i)), made by recurrence:

  ultraspherical lam -> mu (DLMF 18.18.16), k = (n - m) / 2, s = (n + m) / 2:
      (m + mu) (lam - mu)_k / k! (lam)_s / (mu)_{s+1};
  C^(lam) -> T:  eps_m (lam)_k (lam)_s / (k! s!),  eps_0 = 1, eps_m = 2 (the limit mu -> 0);
  T -> C^(mu):   (n / 2) (m + mu) (-mu)_k (s - 1)! / (k! (mu)_{s+1}) for n >= 1;
  Jacobi alpha -> gamma with beta fixed (DLMF 18.18(iv)), d = n - m:
      (2m + gamma + beta + 1) (m + beta + 1)_d (n + alpha + beta + 1)_m (alpha - gamma)_d
        / ((m + gamma + beta + 1)_{n+1} d!);
  Jacobi beta -> delta: (-1)^(n-m) times that with (alpha, beta, gamma) -> (beta, alpha, delta),
      since P_n^(alpha,beta)(-x) = (-1)^n P_n^(beta,alpha)(x) (DLMF 18.6.1).

A symmetric pair (T, U, P, C^(lam), P^(alpha,alpha) on both sides) is one ultraspherical step
between diagonal scalings; any other pair changes alpha, then beta (or beta first), between the
scalings p_n = t_n P_n^(alpha,beta) (DLMF 18.7.1-18.7.4): t_n = n!/(1/2)_n for T,
(n+1)!/(3/2)_n for U, (2 lam)_n/(lam + 1/2)_n for C^(lam), so that C_n^(lam) < 0 at x = 1 for
-1/2 < lam < 0 and n >= 1. Orthonormal bases add the scalings sqrt(h_m) on the rows and
1 / sqrt(h_n) on the columns.

Three ways to compute with it:
  matrix, column, entry       exactly: in fractions.Fraction (standard bases, rational
                              parameters) or in mpmath at its working precision;
  Product                     y = A x and |A| |x| for up to a few thousand coefficients in long
                              double, from tables made in mpmath at 40 digits (each entry within
                              a few units of 2^-64 of the exact one);
  Rows                        single rows of A or of A^T, O(n) each, for conversions of one dense
                              step, n up to 2^20.
And two checks that share none of the above but the norms: projection (Gauss-Jacobi quadrature
with mpmath's hypergeometric polynomials) and residual (a column's series against the source
polynomial, both from three-term recurrences, at any point).
"""

import copy
import functools
from dataclasses import dataclass, replace
from fractions import Fraction

import mpmath
import numpy as np

mp = mpmath.mp
L = np.longdouble
HALF = Fraction(1, 2)
EPS = 2.0**-52
# The precision of the tables that Product and Rows round to long double.
TABLE_DIGITS = 40


@dataclass(frozen=True)
class Basis:
    family: str  # "chebyshev", "chebyshev_u", "legendre", "ultraspherical" or "jacobi"
    alpha: object = 0  # lam of ultraspherical, alpha of Jacobi
    beta: object = 0  # beta of Jacobi
    orthonormal: bool = False

    def __post_init__(self):
        a, b = Fraction(self.alpha), Fraction(self.beta)
        ok = {"ultraspherical": a > -HALF and a != 0, "jacobi": a > -1 and b > -1}.get(self.family, True)
        if self.family not in ("chebyshev", "chebyshev_u", "legendre", "ultraspherical", "jacobi") or not ok:
            raise ValueError(f"no such basis: {self.family}({self.alpha}, {self.beta})")

    def __str__(self):
        name = {"chebyshev": "T", "chebyshev_u": "U", "legendre": "P"}.get(self.family)
        if name is None:
            name = f"C^({self.alpha})" if self.family == "ultraspherical" else f"J({self.alpha}, {self.beta})"
        return name + ("~" if self.orthonormal else "")


def chebyshev(orthonormal=False):
    return Basis("chebyshev", orthonormal=orthonormal)


def chebyshev_u(orthonormal=False):
    return Basis("chebyshev_u", orthonormal=orthonormal)


def legendre(orthonormal=False):
    return Basis("legendre", orthonormal=orthonormal)


def ultraspherical(lam, orthonormal=False):
    return Basis("ultraspherical", lam, orthonormal=orthonormal)


def jacobi(alpha, beta, orthonormal=False):
    return Basis("jacobi", alpha, beta, orthonormal=orthonormal)


def with_normalisation(basis, orthonormal):
    return replace(basis, orthonormal=orthonormal)


# Arithmetic. Tables are numpy arrays: of dtype object holding Fractions or mpf values (Exact),
# or of long double (LongDouble). Parameters are field values (Exact) or mpf values (LongDouble).


class Exact:
    """Exact rational arithmetic (field=Fraction) or mpmath's at its working precision
    (field=mpmath.mpf)."""

    def __init__(self, field):
        self.field = field
        self.zero, self.one = field(0), field(1)

    def num(self, value):
        return self.field(value)

    def scalar(self, value):
        return value

    def table(self, values):
        out = np.empty(len(values), object)
        out[:] = list(values)
        return out

    def ratio(self, p, q, count):
        """(p)_i / (q)_i for i < count."""
        values, v = [], self.one
        for i in range(count):
            values.append(v)
            v = v * (p + i) / (q + i)
        return self.table(values)

    def affine(self, c, d, count):
        """c + d i for i < count."""
        return self.table([c + d * i for i in range(count)])

    def sqrt(self, values):
        if self.field is Fraction:
            raise ValueError("orthonormal bases need mpmath (field=mpmath.mpf)")
        return self.table([mp.sqrt(v) for v in values])

    def gamma_ratio(self, top, bottom):
        """prod Gamma(top) / prod Gamma(bottom), in mpmath."""
        if self.field is Fraction:
            raise ValueError("orthonormal bases need mpmath (field=mpmath.mpf)")
        return mp.gammaprod(top, bottom)


def to_longdouble(values):
    """mpf values rounded to long double, through a pair of doubles (exact for 64 bits)."""
    hi = np.array([float(v) for v in values], dtype=float)
    lo = np.array([float(v - h) for v, h in zip(values, hi, strict=True)], dtype=float)
    return hi.astype(L) + lo.astype(L)


class LongDouble:
    """Tables made in mpmath at TABLE_DIGITS digits and rounded to long double. Tables longer than
    RECURRENCE_UP_TO take every BLOCK-th value from mpmath's gamma functions and recur in long
    double in between (the recurrence alone would drift, and is slow in mpmath)."""

    RECURRENCE_UP_TO = 8192
    BLOCK = 64

    zero, one = L(0), L(1)

    def num(self, value):
        return mp.mpf(value)

    def scalar(self, value):
        return to_longdouble([value])[0]

    def table(self, values):
        return to_longdouble(values)

    def ratio(self, p, q, count):
        nearest = mp.nint(p)
        terminating = mp.isint(p) and p <= 0
        if count <= self.RECURRENCE_UP_TO or terminating or (nearest <= 0 and abs(p - nearest) < 1e-6):
            return self.table(Exact(mp.mpf).ratio(p, q, count))
        seeds = self.table([mp.gammaprod([p + i, q], [p, q + i]) for i in range(0, count, self.BLOCK)])
        blocks = len(seeds)
        i = np.arange(blocks * self.BLOCK, dtype=L)
        steps = (self.scalar(p) + i) / (self.scalar(q) + i)
        factors = np.ones((blocks, self.BLOCK), L)
        factors[:, 1:] = steps.reshape(blocks, self.BLOCK)[:, :-1]
        return (seeds[:, None] * np.cumprod(factors, axis=1)).reshape(-1)[:count]

    def affine(self, c, d, count):
        return self.scalar(c) + self.scalar(d) * np.arange(count, dtype=L)

    def sqrt(self, values):
        return np.sqrt(values)

    def gamma_ratio(self, top, bottom):
        return mp.gammaprod(top, bottom)


def arithmetic(field):
    return LongDouble() if field == "longdouble" else Exact(field)


# The parameters of the bases.


def jacobi_parameters(basis, ar):
    """(alpha, beta) of the Jacobi polynomials that the basis scales."""
    f = basis.family
    if f == "jacobi":
        return ar.num(basis.alpha), ar.num(basis.beta)
    half = ar.num(HALF)
    a = {"chebyshev": -half, "chebyshev_u": half, "legendre": 0 * half}.get(f)
    if a is None:
        a = ar.num(basis.alpha) - half
    return a, a


def scaling(family, lam, count, ar):
    """t_n for n < count, p_n = t_n P_n^(alpha, beta), for a family (lam: the ultraspherical
    parameter as a number of the arithmetic)."""
    half = ar.num(HALF)
    if family == "chebyshev":
        return ar.ratio(ar.one, half, count)
    if family == "chebyshev_u":
        return ar.ratio(2 * ar.one, 3 * half, count)
    if family == "ultraspherical":
        return ar.ratio(2 * lam, lam + half, count)
    return ar.affine(ar.one, 0 * ar.one, count)


def jacobi_scaling(basis, count, ar):
    lam = ar.num(basis.alpha) if basis.family == "ultraspherical" else None
    return scaling(basis.family, lam, count, ar)


def is_t(label):
    return isinstance(label, str)


T_LABEL = "T"


def symmetric_form(basis, count, ar):
    """(label, u) for a symmetric basis: p_n = u_n S_n with S = T (label T_LABEL) or C^(label),
    u None where it is 1; (None, None) for the others."""
    f = basis.family
    if f == "chebyshev":
        return T_LABEL, None
    if f in ("chebyshev_u", "legendre", "ultraspherical"):
        return {"chebyshev_u": ar.one, "legendre": ar.num(HALF)}.get(f, ar.num(basis.alpha)), None
    a, b = jacobi_parameters(basis, ar)
    if a != b:
        return None, None
    if a == -ar.num(HALF):
        return T_LABEL, 1 / scaling("chebyshev", None, count, ar)
    lam = a + ar.num(HALF)
    return lam, 1 / scaling("ultraspherical", lam, count, ar)


def norms(basis, count, ar):
    """h_n for n < count (mpmath or long double)."""
    a, b = jacobi_parameters(basis, ar)
    two = ar.num(2)
    h0 = ar.scalar(two ** (a + b + 1) * ar.gamma_ratio([a + 1, b + 1], [a + b + 2]))
    r1 = ar.scalar(two ** (a + b + 1) * ar.gamma_ratio([a + 2, b + 2], [a + b + 2]))
    h = ar.table([0] * count) if isinstance(ar, Exact) else np.zeros(count, L)
    h[0] = h0
    if count > 1:
        h[1:] = r1 * ar.ratio(a + 2, a + b + 2, count - 1) * ar.ratio(b + 2, two, count - 1)
        h[1:] = h[1:] / ar.affine(a + b + 3, two, count - 1)
    return h * jacobi_scaling(basis, count, ar) ** 2


# The dense steps.


@dataclass
class Step:
    parity: bool  # nonzero only for n - m even, tables at (n - m) / 2 and (n + m) / 2
    sign: bool  # times (-1)^(n - m)
    row: np.ndarray
    col: np.ndarray
    dif: np.ndarray
    add: np.ndarray
    what: str


def eps_table(count, ar):
    values = ar.affine(2 * ar.one, 0 * ar.one, count)
    values[0] = ar.one
    return values


def ultraspherical_step(lam, mu, count, ar):
    """C^(lam) -> C^(mu) with T_LABEL for T; None for the identity."""
    half = (count + 1) // 2
    if is_t(lam) and is_t(mu) or not is_t(lam) and not is_t(mu) and lam == mu:
        return None
    ones = ar.affine(ar.one, 0 * ar.one, count)
    if is_t(mu):
        return Step(True, False, eps_table(count, ar), ones, ar.ratio(lam, ar.one, half), ar.ratio(lam, ar.one, count),
                    f"C^({lam}) -> T")
    if is_t(lam):
        add = ar.table([0] * count) if isinstance(ar, Exact) else np.zeros(count, L)
        if count > 1:
            add[1:] = ar.ratio(ar.one, mu + 2, count - 1) * ar.scalar(1 / (mu * (mu + 1)))
        return Step(True, False, ar.affine(mu, ar.one, count), ar.affine(0 * ar.one, ar.num(HALF), count),
                    ar.ratio(-mu, ar.one, half), add, f"T -> C^({mu})")
    return Step(True, False, ar.affine(mu, ar.one, count), ones, ar.ratio(lam - mu, ar.one, half),
                ar.ratio(lam, mu + 1, count) * ar.scalar(1 / mu), f"C^({lam}) -> C^({mu})")


def alpha_step(a, b, g, count, ar, sign=False):
    """P^(a, b) -> P^(g, b); with sign, the beta change P^(b, a) -> P^(b, g) in these names."""
    zero_first = ar.table([0] * count) if isinstance(ar, Exact) else np.zeros(count, L)
    row = ar.ratio(g + b + 2, b + 1, count)
    if count > 1:
        row[1:] = row[1:] * ar.affine(g + b + 3, ar.num(2), count - 1) / ar.affine(g + b + 2, ar.one, count - 1)
    col = zero_first.copy()
    col[1:] = ar.ratio(b + 2, a + b + 2, count - 1) * ar.scalar(b + 1)
    add = np.concatenate([zero_first[:1], ar.ratio(a + b + 2, g + b + 3, 2 * count - 2) * ar.scalar(1 / (g + b + 2))])
    what = f"beta {a} -> {g} (alpha = {b})" if sign else f"alpha {a} -> {g} (beta = {b})"
    return Step(False, sign, row, col, ar.ratio(a - g, ar.one, count), add, what)


def chain(source, target, count, ar, order="alpha"):
    """(d_in, steps, d_out): A = diag(d_out) S_last ... S_first diag(d_in) on `count` coefficients,
    d_in or d_out None where it is 1. order: "alpha" or "beta" (which parameter changes first on
    the Jacobi route), or "jacobi" (alpha first, also for symmetric pairs)."""
    d_in = d_out = None
    label_p, u_p = symmetric_form(source, count, ar)
    label_q, u_q = symmetric_form(target, count, ar)
    if order != "jacobi" and label_p is not None and label_q is not None:
        step = ultraspherical_step(label_p, label_q, count, ar)
        steps = [step] if step is not None else []
        d_in, d_out = u_p, (None if u_q is None else 1 / u_q)
    else:
        (a, b), (g, d) = jacobi_parameters(source, ar), jacobi_parameters(target, ar)
        first = (lambda: alpha_step(a, b, g, count, ar) if a != g else None,
                 lambda: alpha_step(b, g, d, count, ar, sign=True) if b != d else None)
        if order == "beta":
            first = (lambda: alpha_step(b, a, d, count, ar, sign=True) if b != d else None,
                     lambda: alpha_step(a, d, g, count, ar) if a != g else None)
        steps = [s for s in (first[0](), first[1]()) if s is not None]
        if source.family != "jacobi" and source.family != "legendre":
            d_in = jacobi_scaling(source, count, ar)
        if target.family != "jacobi" and target.family != "legendre":
            d_out = 1 / jacobi_scaling(target, count, ar)
    if source.orthonormal:
        r = 1 / ar.sqrt(norms(source, count, ar))
        d_in = r if d_in is None else d_in * r
    if target.orthonormal:
        r = ar.sqrt(norms(target, count, ar))
        d_out = r if d_out is None else d_out * r
    return d_in, steps, d_out


def table_indices(step, m, n):
    """(n - m, whether the entry may be nonzero, index of dif, index of add) for index arrays."""
    d = n - m
    upper = d >= 0
    if step.parity:
        upper = upper & (d % 2 == 0)
        i, j = d // 2, (n + m) // 2
    else:
        i, j = d, n + m
    return d, upper, np.where(upper, i, 0), np.where(upper, j, 0)


def dense_steps(source, target):
    """How many dense steps the conversion takes (0, 1 or 2); the normalisations do not count."""
    standard = with_normalisation(source, False), with_normalisation(target, False)
    return len(chain(*standard, 2, Exact(Fraction))[1])


def to_kavo(basis, kavo):
    """The basis as the module `kavo` (given, not imported here) names it."""
    make = {"chebyshev": kavo.Chebyshev, "chebyshev_u": kavo.ChebyshevU, "legendre": kavo.Legendre,
            "ultraspherical": kavo.Ultraspherical, "jacobi": kavo.Jacobi}[basis.family]
    parameters = {"ultraspherical": (float(basis.alpha),),
                  "jacobi": (float(basis.alpha), float(basis.beta))}.get(basis.family, ())
    return make(*parameters, orthonormal=basis.orthonormal)


def step_entries(step, m, n, ar):
    """Entries (m, n) of a dense step, for index arrays m and n (broadcast)."""
    m, n = np.asarray(m), np.asarray(n)
    d, upper, i, j = table_indices(step, m, n)
    values = step.row[m] * step.col[n] * step.dif[i] * step.add[j]
    if step.sign:
        values = np.where(d % 2 == 1, -values, values)
    values = np.where(upper, values, ar.zero)
    return np.where((m == 0) & (n == 0), ar.one, values)


def dense(step, count, ar, rows=256):
    """The count x count matrix of a dense step (built in blocks of rows)."""
    out = np.empty((count, count), object if isinstance(ar, Exact) else L)
    n = np.arange(count)[None, :]
    for start in range(0, count, rows):
        m = np.arange(start, min(count, start + rows))[:, None]
        out[start:start + rows] = step_entries(step, m, n, ar)
    return out


def scaled(d_out, matrix, d_in):
    if d_out is not None:
        matrix = d_out[:, None] * matrix
    if d_in is not None:
        matrix = matrix * d_in[None, :]
    return matrix


def _exact(field):
    return Exact(mp.mpf if field == "mp" else field)


def matrix(source, target, count, field=Fraction, order="alpha"):
    """The count x count conversion matrix, exactly (object array): field Fraction or "mp"
    (mpmath at its working precision)."""
    ar = _exact(field)
    d_in, steps, d_out = chain(source, target, count, ar, order)
    out = np.empty((count, count), object)
    out[:] = ar.zero
    for k in range(count):
        out[k, k] = ar.one
    for step in steps:
        out = dense(step, count, ar) @ out
    return scaled(d_out, scaled(None, out, d_in), None)


def apply_step(step, v, ar):
    """The dense step times v exactly, in O(n) per nonzero of v."""
    y = ar.table([ar.zero] * len(v))
    for j in np.flatnonzero([x != 0 for x in v]):
        m = np.arange(j + 1)
        y[: j + 1] = y[: j + 1] + v[j] * step_entries(step, m, np.full(j + 1, j), ar)
    return y


def column(source, target, n, field=Fraction, order="alpha"):
    """Column n of the conversion matrix (entries m = 0, ..., n), exactly."""
    ar = _exact(field)
    d_in, steps, d_out = chain(source, target, n + 1, ar, order)
    v = ar.table([ar.zero] * (n + 1))
    v[n] = ar.one if d_in is None else d_in[n]
    for step in steps:
        v = apply_step(step, v, ar)
    return v if d_out is None else d_out * v


def entry(source, target, n, m, field=Fraction, order="alpha"):
    """The coefficient of q_m in p_n, exactly."""
    return column(source, target, n, field, order)[m]


# Products in long double and in double-double.


def _split(a):
    c = 134217729.0 * a  # 2^27 + 1: a = hi + lo with 26-bit halves
    hi = c - (c - a)
    return hi, a - hi


def _two_prod(a, b):
    p = a * b
    (ah, al), (bh, bl) = _split(a), _split(b)
    return p, ((ah * bh - p) + ah * bl + al * bh) + al * bl


def dd_mul(a, b):
    """Double-double product of pairs (hi, lo) of float arrays, relative error about 2^-104."""
    p, e = _two_prod(a[0], b[0])
    e = e + (a[0] * b[1] + a[1] * b[0])
    s = p + e
    return s, e - (s - p)


def dd_add(a, b):
    """Double-double sum, error about 2^-104 of |a| + |b|."""
    s = a[0] + b[0]
    v = s - a[0]
    e = ((a[0] - (s - v)) + (b[0] - v)) + (a[1] + b[1])
    t = s + e
    return t, e - (t - s)


def to_dd(values):
    """mpf values as a double-double pair of float arrays."""
    hi = np.array([float(v) for v in values], dtype=float)
    return hi, np.array([float(v - h) for v, h in zip(values, hi, strict=True)], dtype=float)


def dd_entries(step, m, n):
    """step_entries in double-double, from the step's tables as double-double pairs."""
    d, upper, i, j = table_indices(step, m, n)
    pick = lambda table, k: (table[0][k], table[1][k])  # noqa: E731
    hi, lo = dd_mul(dd_mul(pick(step.row, m), pick(step.col, n)), dd_mul(pick(step.dif, i), pick(step.add, j)))
    flip = np.where(step.sign & (d % 2 == 1), -1.0, 1.0)
    hi, lo = np.where(upper, hi * flip, 0.0), np.where(upper, lo * flip, 0.0)
    first = (m == 0) & (n == 0)
    return np.where(first, 1.0, hi), np.where(first, 0.0, lo)


def dense_dd(step, count, rows=256):
    """The count x count matrix of a dense step in double-double, from double-double tables."""
    hi, lo = np.empty((count, count)), np.empty((count, count))
    n = np.arange(count)[None, :]
    for start in range(0, count, rows):
        m = np.arange(start, min(count, start + rows))[:, None]
        hi[start:start + rows], lo[start:start + rows] = dd_entries(step, m, n)
    return hi, lo


def _tables(step, convert):
    return replace(step, row=convert(step.row), col=convert(step.col), dif=convert(step.dif), add=convert(step.add))


class Product:
    """The conversion source -> target on `count` coefficients: y = A x (or A^T x) for the rows of
    x, and |A| |x|.

    A conversion of one dense step is summed in long double. A chain of two is summed in
    double-double (about 2^-104): its terms can exceed its result by far more than 1/eps when
    both steps lower a parameter (J(10, 3) -> P at n = 500: |A2| |A1| |x| is 1e7 times |A x|), so
    long double would not do. |A| of a chain is summed in long double for sampled rows only, which
    bounds mu from below."""

    SAMPLED_ROWS = 24

    def __init__(self, source, target, count, order="alpha"):
        self.count = count
        with mp.workdps(TABLE_DIGITS):
            d_in, steps, d_out = chain(source, target, count, Exact(mp.mpf), order)
        self.exact = len(steps) <= 1
        ones = np.ones(count, object)
        d_in = ones if d_in is None else d_in
        d_out = ones if d_out is None else d_out
        ld = [_tables(s, to_longdouble) for s in steps]
        ld_ar = LongDouble()
        if not steps:
            self.diagonal = to_longdouble(d_out * d_in)
        elif self.exact:
            self.matrix = scaled(to_longdouble(d_out), dense(ld[0], count, ld_ar), to_longdouble(d_in))
        else:
            self.ld = [dense(s, count, ld_ar) for s in ld]
            self.ld[0] = self.ld[0] * to_longdouble(d_in)[None, :]
            self.ld[-1] = to_longdouble(d_out)[:, None] * self.ld[-1]
            self.dd = [dense_dd(_tables(s, to_dd), count) for s in steps]
            self.dd[0] = dd_mul(self.dd[0], tuple(v[None, :] for v in to_dd(d_in)))
            self.dd[-1] = dd_mul(tuple(v[:, None] for v in to_dd(d_out)), self.dd[-1])

    def leading(self, n):
        """The same conversion on the first n coefficients (the leading block of A)."""
        out = copy.copy(self)
        out.count = n
        if hasattr(self, "diagonal"):
            out.diagonal = self.diagonal[:n]
        if hasattr(self, "matrix"):
            out.matrix = self.matrix[:n, :n]
        if not self.exact:
            out.ld = [m[:n, :n] for m in self.ld]
            out.dd = [(hi[:n, :n], lo[:n, :n]) for hi, lo in self.dd]
        return out

    def apply(self, x, transpose=False):
        """A x (A^T x) for each row x: long double, or double-double rounded to long double."""
        x = np.asarray(x, dtype=float)
        if not self.exact:
            hi, lo = self._dd_apply(np.atleast_2d(x), transpose)
            return (hi.astype(L) + lo.astype(L)).reshape(x.shape)
        if not hasattr(self, "matrix"):
            return x.astype(L) * self.diagonal
        return x.astype(L) @ (self.matrix if transpose else self.matrix.T)

    def _dd_apply(self, x, transpose):
        v = (np.ascontiguousarray(x.T), np.zeros_like(x.T))  # count x vectors
        for hi, lo in reversed(self.dd) if transpose else self.dd:
            if transpose:
                hi, lo = hi.T, lo.T
            acc = (np.zeros_like(v[0]), np.zeros_like(v[0]))
            for j in range(self.count):
                rows = slice(j, None) if transpose else slice(0, j + 1)
                term = dd_mul((hi[rows, j:j + 1], lo[rows, j:j + 1]), (v[0][j], v[1][j]))
                acc[0][rows], acc[1][rows] = dd_add((acc[0][rows], acc[1][rows]), term)
            v = acc
        return v[0].T, v[1].T

    def sampled_rows(self):
        """The rows whose |A| |x| a chain computes: the first and last eight, and evenly spaced."""
        c = self.count
        return np.unique(np.concatenate([np.arange(min(c, 8)), np.arange(max(0, c - 8), c),
                                         np.linspace(0, c - 1, self.SAMPLED_ROWS).astype(int)]))

    def magnitude(self, x, transpose=False, also=()):
        """|A| |x| (|A^T| |x|) for each row x, in double: every row for one dense step; for a chain
        the rows of sampled_rows() and `also` (the rows where |A x| is largest, say), 0 elsewhere."""
        x = np.abs(np.asarray(x, dtype=float))
        if self.exact:
            if not hasattr(self, "matrix"):
                return x * np.abs(self.diagonal.astype(float))
            a = np.abs(self.matrix.astype(float))
            return x @ (a if transpose else a.T)
        out = np.zeros_like(x)
        first, last = self.ld[0], self.ld[-1]
        for i in np.union1d(self.sampled_rows(), np.asarray(also, dtype=int)):
            if transpose:  # row i of A^T: column i of A
                line = last @ first[:, i]
            else:
                line = last[i] @ first
            out[..., i] = x @ np.abs(line.astype(float))
        return out


class ExactProduct:
    """y = A x (or A^T x) and |A| |x| from the exact matrix, for a few dozen coefficients:
    rationals for standard bases, mpmath at TABLE_DIGITS digits for orthonormal ones."""

    exact = True

    def __init__(self, source, target, count):
        self.count = count
        self.field = "mp" if source.orthonormal or target.orthonormal else Fraction
        with mp.workdps(TABLE_DIGITS):
            self.matrix = matrix(source, target, count, self.field)

    def leading(self, n):
        out = copy.copy(self)
        out.count, out.matrix = n, self.matrix[:n, :n]
        return out

    def _product(self, x, transpose, absolute):
        a = self.matrix.T if transpose else self.matrix
        with mp.workdps(TABLE_DIGITS):
            convert = Fraction if self.field is Fraction else mp.mpf
            x = np.vectorize(lambda v: convert(abs(v) if absolute else v), otypes=[object])(np.asarray(x, float))
            y = x @ (np.vectorize(abs, otypes=[object])(a) if absolute else a).T
            return np.array([to_longdouble(row) for row in np.atleast_2d(y)]).reshape(y.shape)

    def apply(self, x, transpose=False):
        return self._product(x, transpose, False)

    def magnitude(self, x, transpose=False, also=()):
        return self._product(x, transpose, True).astype(float)


class Rows:
    """Single rows of A (or of A^T) for a conversion of one dense step, in long double from tables
    made once: O(count) each."""

    def __init__(self, source, target, count):
        self.count = count
        with mp.workdps(TABLE_DIGITS):
            self.ar = LongDouble()
            self.d_in, steps, self.d_out = chain(source, target, count, self.ar)
        if len(steps) != 1:
            raise ValueError(f"{source} -> {target} takes {len(steps)} dense steps, not one")
        self.step = steps[0]

    def row(self, i, transpose=False):
        """(first index, entries) of row i of A (of A^T): the nonzero range, zeros of the parity
        included."""
        if transpose:
            m, n = np.arange(i + 1), np.full(i + 1, i)
            values, start = step_entries(self.step, m, n, self.ar), 0
        else:
            m, n = np.full(self.count - i, i), np.arange(i, self.count)
            values, start = step_entries(self.step, m, n, self.ar), i
        out_scale = self.d_out[m] if self.d_out is not None else L(1)
        in_scale = self.d_in[n] if self.d_in is not None else L(1)
        return start, values * out_scale * in_scale


    def products(self, x, rows, transpose=False):
        """(A x, |A| |x|) at the given rows of A (of A^T) for each row of x: long double, double."""
        x = np.atleast_2d(np.asarray(x, dtype=float))
        exact, magnitude = np.zeros((len(x), len(rows)), L), np.zeros((len(x), len(rows)))
        for k, i in enumerate(rows):
            start, values = self.row(i, transpose)
            part = x[:, start:start + len(values)]
            exact[:, k] = part.astype(L) @ values
            magnitude[:, k] = np.abs(part) @ np.abs(values.astype(float))
        return exact, magnitude


def sample_rows(n, also=(), seed=0):
    """Rows to check of n: the first four, the multipole method's block edges 127, 128, 255, 256,
    the middle, the last two, eight at random and `also` (where the output is largest, say)."""
    random = np.random.default_rng(seed).integers(0, n, 8).tolist()
    return sorted({i for i in (0, 1, 2, 3, 127, 128, 255, 256, n // 2, n - 2, n - 1) if i < n} | {*random, *also})


# The measures of accuracy.


def normwise_error(y, reference):
    """max |y - y*| / max |y*| of each row."""
    reference = np.asarray(reference)
    return (np.abs(y - reference).max(axis=-1) / np.abs(reference).max(axis=-1)).astype(float)


def mu(magnitude, reference):
    """|| |A| |x| ||_inf / || A x ||_inf of each row, from |A| |x| and A x."""
    return np.abs(magnitude).max(axis=-1) / np.abs(reference).max(axis=-1).astype(float)


def tolerance(mu_values):
    """eps (16 + 4 mu): the normwise error that the direct and the fmm products must keep."""
    return EPS * (16 + 4 * np.asarray(mu_values))


@functools.lru_cache(maxsize=64)
def _runge(basis, k):
    from numpy.polynomial import chebyshev as numpy_chebyshev

    c = numpy_chebyshev.chebinterpolate(lambda x: 1 / (1 + 25 * x * x), k - 1)
    return Product(chebyshev(), basis, k).apply(c).astype(float)


def runge_coefficients(basis, count):
    """The coefficients of f(x) = 1 / (1 + 25 x^2) in the basis, in double: those of its Chebyshev
    interpolant of degree 199 (the rest, below 1e-17 of the first, left 0), converted."""
    out = np.zeros(count)
    k = min(count, 200)
    out[:k] = _runge(basis, 200)[:k]
    return out


# The independent checks.


def gauss_jacobi(a, b, nodes):
    """Nodes and weights of the Gauss quadrature of (1 - x)^a (1 + x)^b with `nodes` nodes, in
    mpmath: the eigenvalues of the orthonormal Jacobi matrix, and h_0 times the squares of the
    first components of its eigenvectors. Exact for degrees up to 2 nodes - 1."""
    a, b = mp.mpf(a), mp.mpf(b)
    jm = mp.matrix(nodes, nodes)
    for k in range(nodes):
        jm[k, k] = (b - a) / (a + b + 2) if k == 0 else (b * b - a * a) / ((2 * k + a + b) * (2 * k + a + b + 2))
    for k in range(1, nodes):
        if k == 1:
            off = 2 / (2 + a + b) * mp.sqrt((1 + a) * (1 + b) / (3 + a + b))
        else:
            s = 2 * k + a + b
            off = 2 / s * mp.sqrt(k * (k + a) * (k + b) * (k + a + b) / ((s - 1) * (s + 1)))
        jm[k - 1, k] = jm[k, k - 1] = off
    x, vectors = mp.eigsy(jm)
    h0 = 2 ** (a + b + 1) * mp.gammaprod([a + 1, b + 1], [a + b + 2])
    return [x[k] for k in range(nodes)], [h0 * vectors[0, k] ** 2 for k in range(nodes)]


def special_values(basis, count, x):
    """p_0(x), ..., p_{count-1}(x) from mpmath's hypergeometric polynomials."""
    f = basis.family
    if f == "chebyshev":
        values = [mp.chebyt(n, x) for n in range(count)]
    elif f == "chebyshev_u":
        values = [mp.chebyu(n, x) for n in range(count)]
    elif f == "legendre":
        values = [mp.legendre(n, x) for n in range(count)]
    elif f == "ultraspherical":
        values = [mp.gegenbauer(n, mp.mpf(basis.alpha), x) for n in range(count)]
    else:
        values = [mp.jacobi(n, mp.mpf(basis.alpha), mp.mpf(basis.beta), x) for n in range(count)]
    if basis.orthonormal:
        values = [v / mp.sqrt(h) for v, h in zip(values, norms(basis, count, Exact(mp.mpf)), strict=True)]
    return values


def projection(source, target, count):
    """The conversion matrix by projection: entry (m, n) = sum_i w_i p_n(x_i) q_m(x_i) /
    sum_i w_i q_m(x_i)^2, Gauss quadrature of the target's weight with `count` nodes (exact for
    these degrees), at mpmath's working precision."""
    a, b = jacobi_parameters(target, Exact(mp.mpf))
    x, w = gauss_jacobi(a, b, count)
    p = [special_values(source, count, xi) for xi in x]
    q = [special_values(target, count, xi) for xi in x]
    out = np.empty((count, count), object)
    for m in range(count):
        norm = mp.fsum(wi * qi[m] ** 2 for wi, qi in zip(w, q, strict=True))
        for n in range(count):
            out[m, n] = mp.fsum(wi * pi[n] * qi[m] for wi, pi, qi in zip(w, p, q, strict=True)) / norm
    return out


def recurrence_values(basis, count, x):
    """p_0(x), ..., p_{count-1}(x) by three-term recurrences (DLMF 18.9.1-2), in mpmath."""
    x = mp.mpf(x)
    f = basis.family
    values = [mp.mpf(1)]
    if f == "jacobi":
        a, b = mp.mpf(basis.alpha), mp.mpf(basis.beta)
        values.append((a + 1) + (a + b + 2) * (x - 1) / 2)
        for n in range(2, count):
            s = 2 * n + a + b
            values.append(((s - 1) * (s * (s - 2) * x + a * a - b * b) * values[-1]
                           - 2 * (n + a - 1) * (n + b - 1) * s * values[-2]) / (2 * n * (n + a + b) * (s - 2)))
    elif f == "chebyshev":
        values.append(x)
        for _ in range(2, count):
            values.append(2 * x * values[-1] - values[-2])
    else:
        lam = {"chebyshev_u": mp.mpf(1), "legendre": mp.mpf(0.5)}.get(f) or mp.mpf(basis.alpha)
        values.append(2 * lam * x)
        for n in range(1, count - 1):
            values.append((2 * (n + lam) * x * values[-1] - (n + 2 * lam - 1) * values[-2]) / (n + 1))
    values = values[:count]
    if basis.orthonormal:
        values = [v / mp.sqrt(h) for v, h in zip(values, norms(basis, count, Exact(mp.mpf)), strict=True)]
    return values


def residual(source, target, n, values, x):
    """|sum_m c_m q_m(x) - p_n(x)| / sum_m |c_m q_m(x)| for column n, c = values (m = 0, ..., n)."""
    q = recurrence_values(target, n + 1, x)
    p = recurrence_values(source, n + 1, x)[n]
    terms = [mp.mpf(c) * qm for c, qm in zip(values, q, strict=True)]
    return abs(mp.fsum(terms) - p) / mp.fsum(abs(t) for t in terms)
