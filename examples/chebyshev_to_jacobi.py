"""Jacobi coefficients of f(x) = exp(x) cos(5x) on [-1, 1] from samples at Chebyshev points.

A spectral method on triangles or disks expands in Jacobi polynomials P_k^(1,0), orthogonal for
the weight 1 - x. For each size n the script

1. samples f at the n Chebyshev extreme points and takes their type-1 DCT with kavo.dct1, which
   gives the Chebyshev coefficients c of the interpolant, f = sum_k c_k T_k;
2. converts c to the coefficients of f = sum_k a_k P_k^(1,0) with
   kavo.convert(c, kavo.Chebyshev(), kavo.Jacobi(1.0, 0.0)), with the direct method and with the
   fast multipole method;
3. checks them against an independent projection a_k = integral of f P_k (1 - x) / h_k by
   Gauss-Jacobi quadrature (scipy.special.roots_jacobi), checks that the Jacobi series
   reproduces f, and checks the round trip back to c;
4. times both methods.

Run: python3 examples/chebyshev_to_jacobi.py [n ...]   (default sizes 64 1024 4096)

It exits with status 1 when an error exceeds its tolerance.
"""

import sys
import time

import numpy as np
from scipy.special import eval_jacobi, roots_jacobi

import kavo

DEFAULT_SIZES = (64, 1024, 4096)
ALPHA, BETA = 1.0, 0.0
# The coefficients of f fall below 1e-17 before k = 40; the quadrature with 64 nodes is exact for
# f P_k with those k up to the rounding of f, and P_k's derivative, about k^2 at x = 1, limits the
# projections to some 1e-13 there, as in examples/chebyshev_to_legendre.py.
REFERENCE_TERMS = 40
REFERENCE_NODES = 64
TOLERANCE = {"coefficients": 1e-12, "series": 1e-13, "round trip": 1e-13, "fmm vs direct": 1e-13}


def f(x):
    return np.exp(x) * np.cos(5.0 * x)


def chebyshev_coefficients(n):
    """c of the interpolant of f at cos(pi j / (n - 1)): SciPy's type-1 DCT is (n - 1) c_k inside
    and 2 (n - 1) c_k at both ends."""
    c = kavo.dct1(f(np.cos(np.pi * np.arange(n) / (n - 1)))) / (n - 1)
    c[0] *= 0.5
    c[-1] *= 0.5
    return c


def jacobi_by_quadrature(terms, nodes):
    """a_k = sum_i w_i f(x_i) P_k(x_i) / sum_i w_i P_k(x_i)^2 for k < terms, Gauss-Jacobi nodes."""
    x, w = roots_jacobi(nodes, ALPHA, BETA)
    p = np.array([eval_jacobi(k, ALPHA, BETA, x) for k in range(terms)])
    return (p @ (w * f(x))) / (p * p @ w)


def jacobi_series(a, x):
    return sum(ak * eval_jacobi(k, ALPHA, BETA, x) for k, ak in enumerate(a))


def best_time(fn, budget=0.1):
    best, spent = float("inf"), 0.0
    while spent < budget:
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best, spent = min(best, elapsed), spent + elapsed
    return best


def format_seconds(t):
    return f"{t * 1e6:8.1f} us" if t < 1e-3 else f"{t * 1e3:8.2f} ms"


def main(argv):
    sizes = [int(arg) for arg in argv] or list(DEFAULT_SIZES)
    chebyshev, target = kavo.Chebyshev(), kavo.Jacobi(ALPHA, BETA)
    reference = jacobi_by_quadrature(REFERENCE_TERMS, REFERENCE_NODES)
    points = np.random.default_rng(0).uniform(-1.0, 1.0, 200)

    print(f"f(x) = exp(x) cos(5x) on [-1, 1]: Chebyshev -> Jacobi P^({ALPHA:g},{BETA:g}) with kavo {kavo.__version__}")
    print(f"Max abs errors: Jacobi coefficients against a Gauss-Jacobi projection ({REFERENCE_NODES} nodes),")
    print("the Jacobi series against f at 200 random points, the fmm result against the direct one,")
    print("and the conversion back against c. Times: best of repeated calls, one core.")
    print()
    print(f"{'n':>6} {'coefficients':>13} {'series':>9} {'fmm vs direct':>14} {'round trip':>11}"
          f" {'direct':>11} {'fmm':>11}")
    failed = []
    for n in sizes:
        c = chebyshev_coefficients(n)
        direct = kavo.convert(c, chebyshev, target, method="direct")
        fast = kavo.convert(c, chebyshev, target, method="fmm")
        expected = np.zeros(n)
        expected[:min(n, REFERENCE_TERMS)] = reference[:n]
        errors = {
            "coefficients": np.max(np.abs(direct - expected)),
            "series": np.max(np.abs(jacobi_series(direct[:REFERENCE_TERMS * 2], points) - f(points))),
            "fmm vs direct": np.max(np.abs(fast - direct)),
            "round trip": np.max(np.abs(kavo.convert(direct, target, chebyshev) - c)),
        }
        failed += [(n, name, errors[name]) for name in TOLERANCE if not errors[name] <= TOLERANCE[name]]
        times = [best_time(lambda m=m: kavo.convert(c, chebyshev, target, method=m, workers=1))
                 for m in ("direct", "fmm")]
        print(f"{n:>6} {errors['coefficients']:>13.1e} {errors['series']:>9.1e} {errors['fmm vs direct']:>14.1e}"
              f" {errors['round trip']:>11.1e} {format_seconds(times[0])} {format_seconds(times[1])}")
    limits = ", ".join(f"{name} {limit:.0e}" for name, limit in TOLERANCE.items())
    verdict = "; ".join(f"n = {n}: {name} {error:.1e}" for n, name, error in failed)
    print(f"\nFAILED (limits: {limits}): {verdict}" if failed else f"\nAll errors within their tolerances ({limits}).")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
