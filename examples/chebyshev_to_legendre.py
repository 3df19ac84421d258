"""Legendre coefficients of f(x) = exp(x) cos(5x) on [-1, 1] from samples at Chebyshev points.

For each size n the script

1. samples f at the n Chebyshev extreme points x_j = cos(pi j / (n - 1)), j = 0, ..., n - 1;
2. takes their type-1 DCT with kavo.dct1 (SciPy's scaling) and scales it to DCT-side
   coefficients: b = dct1(f) / (2 (n - 1)), with the last entry halved once more;
3. converts b to Legendre coefficients with kavo.dct2dlt;
4. checks them against an independent projection a_k = (2k + 1)/2 * integral of f P_k, computed
   by Gauss-Legendre quadrature, checks that the Legendre series reproduces f, and checks the
   round trip back to b with kavo.dlt2dct;
5. times the conversions.

Run: python3 examples/chebyshev_to_legendre.py [n ...]   (default sizes 64 1024 4096)

It exits with status 1 when an error exceeds its tolerance. Sizes below about 40 do not resolve
f to rounding, so they fail the check by design.
"""

import sys
import time

import numpy as np
from numpy.polynomial import legendre

import kavo

DEFAULT_SIZES = (64, 1024, 4096)

# The Legendre coefficients of f fall below 1e-17 before k = 40; the reference keeps the first
# REFERENCE_TERMS of them (all higher ones are zero), and the quadrature with REFERENCE_NODES
# nodes is exact for f P_k with those k, up to rounding. That rounding is the limit of the
# check: the nodes are good to about one ulp, and P_k' grows like k^2 at the ends of [-1, 1],
# so the projections themselves are only good to some 1e-13 at k = 40 (a 30-digit mpmath
# quadrature shows 6.5e-14). The other two checks do not share that limit.
REFERENCE_TERMS = 40
REFERENCE_NODES = 64
TOLERANCE = {"coefficients": 1e-12, "series": 1e-13, "round trip": 1e-13}


def f(x):
    return np.exp(x) * np.cos(5.0 * x)


def chebyshev_points(n):
    """The n Chebyshev extreme points cos(pi j / (n - 1)), j = 0, ..., n - 1, from 1 to -1."""
    if n < 2:
        raise ValueError(f"need at least 2 Chebyshev points, got {n}")
    return np.cos(np.pi * np.arange(n) / (n - 1))


def dct_side_coefficients(samples):
    """DCT-side coefficients of the polynomial interpolating `samples` at chebyshev_points(n).

    SciPy's type-1 DCT of the samples is y_k = (n - 1) c_k for 0 < k < n - 1 and 2 (n - 1) c_k
    for k = 0 and k = n - 1, where c are the Chebyshev coefficients; with b_0 = c_0 and
    b_k = c_k / 2 that is b = y / (2 (n - 1)) with the last entry halved once more.
    """
    n = samples.size
    if n < 2:
        raise ValueError(f"need at least 2 samples, got {n}")
    b = kavo.dct1(samples) / (2.0 * (n - 1))
    b[-1] *= 0.5
    return b


def legendre_by_quadrature(func, terms, nodes):
    """a_k = (2k + 1)/2 * integral_{-1}^{1} func(x) P_k(x) dx for k < terms, by Gauss-Legendre."""
    x, w = legendre.leggauss(nodes)
    weighted = w * func(x)
    return (np.arange(terms) + 0.5) * (legendre.legvander(x, terms - 1).T @ weighted)


def seconds_per_call(fn, arg, budget=0.1):
    """Best time of one call, from batches of at least a millisecond run for about `budget` s."""
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn(arg)
        elapsed = time.perf_counter() - start
        if elapsed >= 1e-3:
            break
        number *= 10
    best, spent = elapsed / number, elapsed
    while spent < budget:
        start = time.perf_counter()
        for _ in range(number):
            fn(arg)
        elapsed = time.perf_counter() - start
        best, spent = min(best, elapsed / number), spent + elapsed
    return best


def format_seconds(t):
    if t < 1e-3:
        return f"{t * 1e6:8.1f} us"
    return f"{t * 1e3:8.2f} ms"


def check(n, reference, test_points):
    """Errors and timings of the conversion for n samples."""
    samples = f(chebyshev_points(n))
    b = dct_side_coefficients(samples)
    a = kavo.dct2dlt(b)
    expected = np.zeros(n)
    common = min(n, reference.size)
    expected[:common] = reference[:common]
    return {
        "coefficients": np.max(np.abs(a - expected)),
        "series": np.max(np.abs(legendre.legval(test_points, a) - f(test_points))),
        "round trip": np.max(np.abs(kavo.dlt2dct(a) - b)),
        "dct1": seconds_per_call(kavo.dct1, samples),
        "dct2dlt": seconds_per_call(kavo.dct2dlt, b),
        "dlt2dct": seconds_per_call(kavo.dlt2dct, a),
    }


def main(argv):
    sizes = [int(arg) for arg in argv] or list(DEFAULT_SIZES)
    reference = legendre_by_quadrature(f, REFERENCE_TERMS, REFERENCE_NODES)
    test_points = np.random.default_rng(0).uniform(-1.0, 1.0, 1000)

    print(f"f(x) = exp(x) cos(5x) on [-1, 1]: Chebyshev -> Legendre with kavo {kavo.__version__}")
    print("Max abs errors: Legendre coefficients against a Gauss-Legendre projection"
          f" ({REFERENCE_NODES} nodes,")
    print("itself good to about 1e-13), Legendre series against f at 1000 random points,"
          " and")
    print("dlt2dct(dct2dlt(b)) against b. Times: best of repeated calls.")
    print()
    print(f"{'n':>6} {'coefficients':>13} {'series':>9} {'round trip':>11}"
          f" {'dct1':>11} {'dct2dlt':>11} {'dlt2dct':>11}")
    failed = []
    for n in sizes:
        r = check(n, reference, test_points)
        failed += [f"n = {n}: {name} error {r[name]:.1e} exceeds {limit:.0e}"
                   for name, limit in TOLERANCE.items() if not r[name] <= limit]
        print(f"{n:>6} {r['coefficients']:>13.1e} {r['series']:>9.1e} {r['round trip']:>11.1e}"
              f" {format_seconds(r['dct1'])} {format_seconds(r['dct2dlt'])}"
              f" {format_seconds(r['dlt2dct'])}")
    print()
    if failed:
        print("FAILED:", "; ".join(failed))
        return 1
    limits = ", ".join(f"{name} {limit:.0e}" for name, limit in TOLERANCE.items())
    print(f"All errors within their tolerances ({limits}).")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
