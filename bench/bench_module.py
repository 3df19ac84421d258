#!/usr/bin/env python3
"""Times kavo.numpy's conversions against other ways of computing them, and writes a plot.

    python3 bench/bench_module.py [--max-n N] [--budget SECONDS] [--plot FILE]

Needs kavo importable (an installed package, or PYTHONPATH=<build>/python after
tools/dev-build), NumPy and matplotlib; bench/run does all of it inside tools/env.

For each direction and count n it prints the time per call and per term (floor((n-1)^2/4)
terms) of
  kavo        kavo.numpy.dct2dlt / dlt2dct on the best kernel path of this processor,
  reference   the same with KAVO_KERNEL_TARGET=reference (the straightforward kernels),
  <path>      the same on every other path this processor has (kavo._convert._kernel_targets(); the plot
              shows them all, the table the best and the reference),
  dense       a NumPy matrix-vector product with the conversion matrix, built beforehand
              (its build time and memory are listed apart),
  polynomial  numpy.polynomial's Chebyshev(c).convert(kind=Legendre) and the reverse,
then the cost of a small call against numpy.empty, and each method's largest error against
exact rational arithmetic. A method stops at the first count where one call takes longer than
the budget.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time
import timeit
from fractions import Fraction

import numpy as np

from machine import cpu_model, proc_field

SIZES = [1, 8, 64, 256, 1024, 4096, 16384, 65536]
DIRECTIONS = ("dct2dlt", "dlt2dct")
ERROR_N = 128


def terms(n):
    return (n - 1) ** 2 // 4 if n > 1 else 0


def per_call(fn, arg, min_time=0.2, repeats=5):
    """The fastest time of one call, over `repeats` rounds of enough calls for `min_time`
    (a single call when that alone takes half a second)."""
    start = time.perf_counter()
    fn(arg)
    once = time.perf_counter() - start
    if once > 0.5:
        return once
    timer = timeit.Timer("fn(arg)", globals={"fn": fn, "arg": arg})
    loops = max(1, int(min_time / max(once, 1e-7) / repeats))
    return min(timer.repeat(repeat=repeats, number=loops)) / loops


def side_by_side(*timers, rounds=7, number=100_000):
    """The fastest time per call of each timer, measured in turns so that both see the same load."""
    best = [math.inf] * len(timers)
    for _ in range(rounds):
        for k, timer in enumerate(timers):
            best[k] = min(best[k], timer.timeit(number) / number)
    return best


def random_input(n, seed=1):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, n)


def over_budget(times, n, budget):
    """Whether the next size n would take too long, judged from the last one at O(n^2)."""
    if not times:
        return False
    last = max(times)
    return times[last] > budget or times[last] * (n / last) ** 2 > 5 * budget


def time_sizes(fn, sizes, budget):
    """{n: seconds per call} for ascending sizes, as far as the budget allows."""
    result = {}
    for n in sizes:
        if over_budget(result, n, budget):
            break
        result[n] = per_call(fn, random_input(n))
    return result


# --- kavo, in this process and in a child process on the reference kernels -----------------

def kavo_functions():
    import kavo.numpy
    return {"dct2dlt": kavo.numpy.dct2dlt, "dlt2dct": kavo.numpy.dlt2dct}


def time_kavo(sizes, budget):
    return {d: time_sizes(f, sizes, budget) for d, f in kavo_functions().items()}


def kernel_paths():
    """The kernel paths this build and processor run, lowest first."""
    import kavo._convert
    return [name for name in kavo._convert._kernel_targets() if kavo._convert._kernel_target_supported(name)]


def time_kavo_path(sizes, budget, path):
    env = dict(os.environ, KAVO_KERNEL_TARGET=path)
    args = [sys.executable, __file__, "--child", "--budget", str(budget),
            "--sizes", ",".join(map(str, sizes))]
    out = subprocess.run(args, env=env, check=True, capture_output=True, text=True).stdout
    return {d: {int(n): t for n, t in times.items()} for d, times in json.loads(out).items()}


# --- the dense conversion matrices, from their closed forms ---------------------------------

def w_table(m):
    """w(k) = binom(2k, k) / 4^k for k = 0 .. m, as float64."""
    k = np.arange(1, m + 1, dtype=float)
    return np.concatenate(([1.0], np.cumprod((2 * k - 1) / (2 * k))))


def dense_matrix(direction, n):
    w = w_table(n)
    m = np.zeros((n, n))
    for i in range(n):
        j = np.arange(i, n, 2)
        if direction == "dlt2dct":
            m[i, j] = w[(j - i) // 2] * w[(j + i) // 2]
        elif i == 0:
            m[0, j] = np.where(j == 0, 1.0, 2.0 / (1.0 - j.astype(float) ** 2))
        else:
            m[i, j] = (2.0 * j * (2 * i + 1) * w[(j - i) // 2]
                       / ((i + j) * (i + j + 1.0) * (1 + i - j) * w[(j + i) // 2]))
    return m


def available_bytes():
    value = proc_field("/proc/meminfo", "MemAvailable")  # "123456 kB"
    return int(value.split()[0]) * 1024 if value else 2 ** 31


def time_dense(sizes, budget):
    times, builds = {d: {} for d in DIRECTIONS}, {d: {} for d in DIRECTIONS}
    for d in DIRECTIONS:
        for n in sizes:
            if 8 * n * n * 4 > available_bytes() or over_budget(builds[d], n, budget):
                break
            start = time.perf_counter()
            m = dense_matrix(d, n)
            builds[d][n] = time.perf_counter() - start
            times[d][n] = per_call(m.dot, random_input(n))
            del m
    return times, builds


# --- numpy.polynomial ------------------------------------------------------------------------

def polynomial_functions():
    from numpy.polynomial import Chebyshev, Legendre

    def dct2dlt(b):
        c = b.copy()
        c[1:] *= 2.0
        a = Chebyshev(c).convert(kind=Legendre).coef
        return np.pad(a, (0, len(b) - len(a)))

    def dlt2dct(a):
        c = Legendre(a).convert(kind=Chebyshev).coef
        c = np.pad(c, (0, len(a) - len(c)))
        c[1:] *= 0.5
        return c

    return {"dct2dlt": dct2dlt, "dlt2dct": dlt2dct}


# --- errors against exact arithmetic ---------------------------------------------------------

def exact_entry(direction, i, j, w):
    if j < i or (j - i) % 2:
        return Fraction(0)
    if direction == "dlt2dct":
        return w[(j - i) // 2] * w[(j + i) // 2]
    if i == j == 0:
        return Fraction(1)
    return Fraction(2 * j * (2 * i + 1), (i + j) * (i + j + 1) * (1 + i - j)) * w[(j - i) // 2] / w[(j + i) // 2]


def largest_errors(n, methods):
    """{method: {direction: max |y - exact| / max |exact|}} for one seeded input of length n."""
    w = [Fraction(math.comb(2 * k, k), 4 ** k) for k in range(n + 1)]
    x = random_input(n, seed=7)
    xf = [Fraction(v) for v in x]
    errors = {}
    for d in DIRECTIONS:
        exact = [sum(exact_entry(d, i, j, w) * xf[j] for j in range(i, n, 2)) for i in range(n)]
        scale = max(abs(e) for e in exact)
        for name, fns in methods.items():
            y = fns[d](x)
            error = max(abs(Fraction(v) - e) for v, e in zip(y, exact, strict=True))
            errors.setdefault(name, {})[d] = float(error / scale)
    return errors


# --- output ----------------------------------------------------------------------------------

def show_time(t):
    if t is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t / 1e-9:.3g} ns"


def print_table(results, sizes):
    names = list(results)
    for d in DIRECTIONS:
        print(f"\n{d}: time per call, and ns per term in brackets")
        print(f"{'n':>6} " + " ".join(f"{name:>22}" for name in names) + f" {'kavo speed-up':>14}")
        for n in sizes:
            cells = []
            for name in names:
                t = results[name][d].get(n)
                cell = show_time(t)
                if t is not None and terms(n):
                    cell += f" ({t / terms(n) * 1e9:.3f})"
                cells.append(f"{cell:>22}")
            ref, fast = results["reference"][d].get(n), results["kavo"][d].get(n)
            speedup = f"{ref / fast:.1f}x" if ref and fast else "-"
            print(f"{n:>6} " + " ".join(cells) + f" {speedup:>14}")


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5), sharey=True)
    for ax, d in zip(axes, DIRECTIONS, strict=True):
        for name, times in results.items():
            ns = sorted(times[d])
            ax.loglog(ns, [times[d][n] for n in ns], marker="o", label=name)
        ax.set_title(d)
        ax.set_xlabel("n")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("seconds per call")
    axes[0].legend()
    fig.suptitle(f"kavo.numpy conversions on {cpu_model()}")
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-n", type=int, default=65536)
    parser.add_argument("--budget", type=float, default=2.0, help="seconds one call may take before a method stops")
    parser.add_argument("--plot", default="bench_module.png")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--sizes", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps(time_kavo([int(n) for n in args.sizes.split(",")], args.budget)))
        return
    try:
        import kavo.numpy  # noqa: F401
    except ImportError as error:
        sys.exit(f"bench_module.py: cannot import kavo.numpy ({error}); build it and set PYTHONPATH")

    sizes = [n for n in SIZES if n <= args.max_n]
    print(f"CPU: {cpu_model()}; Python {sys.version.split()[0]}, NumPy {np.__version__}")
    results = {"kavo": time_kavo(sizes, args.budget)}
    paths = {path: time_kavo_path(sizes, args.budget, path) for path in kernel_paths()}
    results["reference"] = paths.pop("reference")
    results["dense"], builds = time_dense(sizes, args.budget)
    results["polynomial"] = {d: time_sizes(f, sizes, args.budget) for d, f in polynomial_functions().items()}
    print_table(results, sizes)

    print("\ndense: building the matrix (float64, n*n*8 bytes)")
    for d in DIRECTIONS:
        for n, t in builds[d].items():
            print(f"  {d} n={n:>6}: {show_time(t):>9}, {8 * n * n / 2 ** 20:9.1f} MiB")

    print("\na small call against numpy.empty(n, dtype=float), side by side")
    fns = kavo_functions()
    for n in (1, 8):
        x = random_input(n)
        for d in DIRECTIONS:
            t, empty = side_by_side(timeit.Timer("f(x)", globals={"f": fns[d], "x": x}),
                                    timeit.Timer("empty(n, dtype=float)", globals={"empty": np.empty, "n": n}))
            print(f"  n={n}: {d} {show_time(t)}, numpy.empty {show_time(empty)}: {t / empty:.2f} times")

    print(f"\nlargest error against exact rational arithmetic, n = {ERROR_N}, "
          "as max |y - exact| / max |exact|")
    errors = largest_errors(ERROR_N, {"kavo": fns, "dense": {d: dense_matrix(d, ERROR_N).dot for d in DIRECTIONS},
                                      "polynomial": polynomial_functions()})
    for name, by_direction in errors.items():
        print(f"  {name:>10}: " + ", ".join(f"{d} {e:.2e}" for d, e in by_direction.items()))

    plot(results | {f"kavo {path}": times for path, times in paths.items()}, args.plot)
    print(f"\nplot written to {args.plot}")


if __name__ == "__main__":
    main()
