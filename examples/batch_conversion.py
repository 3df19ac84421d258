"""Legendre coefficients of a family of functions at once, direct and fast, on every core.

A spectral code holds many Chebyshev series side by side, one per row of a 2-D array. This script
takes the family f_m(x) = exp(x) cos(m x) for m = 0, ..., rows - 1:

1. samples every f_m at the n Chebyshev extreme points and takes their type-1 DCT along axis 1
   (kavo.dct1, SciPy's scaling), which gives the Chebyshev coefficients c of the interpolants;
2. converts all rows to Legendre coefficients with one call, kavo.cheb2leg(c, axis=1), with the
   direct method (bit-reproducible) and with the fast multipole method, and checks both against
   the Legendre series evaluated at random points and against each other;
3. converts back with kavo.leg2cheb and checks the round trip;
4. times both methods on one core and on all cores.

Run: python3 examples/batch_conversion.py [rows n]   (default 64 rows of n = 4096)

It exits with status 1 when an error exceeds its tolerance.
"""

import os
import sys
import time

import numpy as np
from numpy.polynomial import legendre

import kavo

TOLERANCE = {"series": 1e-12, "fmm vs direct": 1e-13, "round trip": 1e-13}


def chebyshev_coefficients(samples, axis):
    """Chebyshev coefficients c of the interpolants of samples at cos(pi j / (n - 1)) along axis.

    SciPy's type-1 DCT y satisfies y_k = (n - 1) c_k inside and 2 (n - 1) c_k at both ends.
    """
    n = samples.shape[axis]
    c = kavo.dct1(samples, axis=axis) / (n - 1)
    first = [slice(None)] * samples.ndim
    first[axis] = 0
    last = list(first)
    last[axis] = -1
    c[tuple(first)] *= 0.5
    c[tuple(last)] *= 0.5
    return c


def best_time(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv):
    rows, n = (int(argv[0]), int(argv[1])) if len(argv) == 2 else (64, 4096)
    x = np.cos(np.pi * np.arange(n) / (n - 1))
    m = np.arange(rows)[:, None]
    c = chebyshev_coefficients(np.exp(x) * np.cos(m * x), axis=1)

    direct = kavo.cheb2leg(c, axis=1, method="direct")
    fast = kavo.cheb2leg(c, axis=1, method="fmm")
    points = np.random.default_rng(0).uniform(-1.0, 1.0, 200)
    truth = np.exp(points) * np.cos(m * points)
    scale = np.max(np.abs(direct))
    errors = {
        "series": max(np.max(np.abs(legendre.legval(points, row) - t)) for row, t in zip(direct, truth, strict=True)),
        "fmm vs direct": np.max(np.abs(fast - direct)) / scale,
        "round trip": np.max(np.abs(kavo.leg2cheb(direct, axis=1, method="direct") - c)),
    }

    cores = os.process_cpu_count() or 1  # the CPUs this process may use, which workers=-1 takes
    all_cores = f"{cores} core{'s' if cores > 1 else ''}"
    print(f"{rows} functions exp(x) cos(m x), n = {n} Chebyshev coefficients each, kavo {kavo.__version__}")
    print(f"  Legendre series against f at 200 points:  {errors['series']:.1e}")
    print(f"  fmm against direct, normwise:             {errors['fmm vs direct']:.1e}")
    print(f"  leg2cheb(cheb2leg(c)) against c:          {errors['round trip']:.1e}")
    print(f"  time for all {rows} rows (best of 5):")
    for method in ("direct", "fmm"):
        one = best_time(lambda method=method: kavo.cheb2leg(c, axis=1, method=method, workers=1))
        every = best_time(lambda method=method: kavo.cheb2leg(c, axis=1, method=method, workers=-1))
        print(f"    {method:>5}: {one * 1e3:8.2f} ms on 1 core, {every * 1e3:8.2f} ms on {all_cores}")

    failed = [f"{name} error {errors[name]:.1e} exceeds {limit:.0e}"
              for name, limit in TOLERANCE.items() if not errors[name] <= limit]
    if failed:
        print("FAILED:", "; ".join(failed))
        return 1
    print("All errors within their tolerances.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
