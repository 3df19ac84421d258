#!/usr/bin/env python3
"""Measures the normwise error of kavo.convert against n for a few family conversions.

    python3 bench/families_accuracy.py [--quick] [--plot FILE] [--build DIR]

The picture of the README is drawn by one command, from the checkout:

    tools/env tools/dev-build && tools/env python3.14 bench/families_accuracy.py --plot docs/families_error.png

For each pair, both normalisations (standard; orthonormal on both sides) and both methods, at
n = 2^7 ... 2^16, it prints max|y - y*| / max|y*|, the worst of two inputs (uniform in [-1, 1) and
uniform / sqrt(k + 1)), and beside it mu = || |A| |x| ||_inf / || A x ||_inf, which the bound
eps (16 + 4 mu) of tests/python/test_families_accuracy.py takes. The reference y* comes from
tests/python/families_reference.py: the long double product (one dense step) or the double-double
one (chains) up to n = 4096 (2048 for chains), and beyond that, for one dense step, exact rows
(the first, the block edges, the last, eight at random and where |y| is largest: the error over
those rows against the largest |y*| among them). Chains are not measured past 2048. About five
minutes on one core (--quick: n <= 2^12, a minute).

Needs NumPy, mpmath, matplotlib for --plot, and kavo with kavo.convert (the kavo of PYTHONPATH,
else build/dev or build/bench, or --build DIR).
"""

import argparse
import os
import sys
import time

import numpy as np

from machine import cpu_model

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

import families_reference as ref  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--plot", help="write the picture of error against n to this PNG file")
parser.add_argument("--quick", action="store_true", help="n up to 2^12 only")
parser.add_argument("--build", help="the build directory whose python/kavo to measure")
args = parser.parse_args()

for choice in ([args.build] if args.build else [None, os.path.join(HERE, "..", "build", "dev"),
                                                os.path.join(HERE, "..", "build", "bench")]):
    if choice is not None and not os.path.isdir(os.path.join(choice, "python", "kavo")):
        continue
    if choice is not None:
        sys.path.insert(0, os.path.join(os.path.abspath(choice), "python"))
    try:
        import kavo

        break
    except ImportError:
        if choice is not None:
            sys.path.pop(0)
else:
    sys.exit("families_accuracy.py: kavo is not importable: build it (tools/env tools/dev-build), or set PYTHONPATH")

PAIRS = [
    (ref.legendre(), ref.chebyshev()),
    (ref.ultraspherical(3.5), ref.ultraspherical(0.001)),
    (ref.ultraspherical(0.3), ref.ultraspherical(1.1)),
    (ref.jacobi(2.3, -0.7), ref.jacobi(-0.5, -0.7)),
    (ref.jacobi(2.3, -0.7), ref.chebyshev()),
    (ref.jacobi(10, 3), ref.legendre()),
]
SIZES = [1 << k for k in range(7, 13 if args.quick else 17)]
DENSE_UP_TO = {True: 4096, False: 2048}  # one dense step, chains
METHODS = ("direct", "fmm")


def kavo_basis(basis):
    return ref.to_kavo(basis, kavo)


def one_step(source, target):
    return ref.dense_steps(source, target) == 1


def measure(source, target):
    """{method: [(n, error, mu)]} for one pair."""
    single = one_step(source, target)
    dense_sizes = [n for n in SIZES if n <= DENSE_UP_TO[single]]
    found = {method: [] for method in METHODS}
    product = ref.Product(source, target, max(dense_sizes))
    s, t = kavo_basis(source), kavo_basis(target)
    for n in SIZES:
        if n > DENSE_UP_TO[single] and not single:
            break
        rng = np.random.default_rng(n)
        x = np.stack([rng.uniform(-1, 1, n), rng.uniform(-1, 1, n) / np.sqrt(np.arange(1, n + 1))])
        ys = {method: kavo.convert(x, s, t, method=method) for method in METHODS}
        if n in dense_sizes:
            padded = np.zeros((2, product.count))
            padded[:, :n] = x
            exact = product.apply(padded)[:, :n]
            magnitude = product.magnitude(padded, also=np.abs(exact).argmax(axis=1))[:, :n]
            picked = slice(None)
        else:
            largest = [i for y in ys.values() for i in np.abs(y).argmax(axis=1)]
            picked = ref.sample_rows(n, largest, seed=n)
            exact, magnitude = ref.Rows(source, target, n).products(x, picked)
        mu = ref.mu(magnitude, exact).max()
        for method, y in ys.items():
            found[method].append((n, ref.normwise_error(y[:, picked], exact).max(), mu))
    return found


def label(source, target):
    return f"{ref.with_normalisation(source, False)} -> {ref.with_normalisation(target, False)}"


def print_table(results):
    print(f"\nNormwise error max|y - y*| / max|y*| (worst of uniform and decaying), direct / fmm, and mu;"
          f" {cpu_model()}")
    for orthonormal in (False, True):
        print(f"\n{'orthonormal' if orthonormal else 'standard'} normalisation")
        print(f"| {"conversion":<30} | " + " | ".join(f"{n:>17}" for n in SIZES) + " |")
        print("|" + "-" * 32 + "|" + "|".join("-" * 19 for _ in SIZES) + "|")
        for (pair, o), found in results.items():
            if o != orthonormal:
                continue
            cells = []
            for k in range(len(SIZES)):
                if k < len(found["direct"]):
                    (_, d, _), (_, f, _) = found["direct"][k], found["fmm"][k]
                    cells.append(f"{d:.1e} / {f:.1e}")
                else:
                    cells.append("–")
            print(f"| {pair:<30} | " + " | ".join(f"{c:>17}" for c in cells) + " |")
        print("mu: " + "; ".join(f"{pair}: " + ", ".join(f"{m:.3g}" for _, _, m in found["direct"])
                                 for (pair, o), found in results.items() if o == orthonormal))


def plot(path, results):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(12, 5.2), sharey=True)
    pairs = list(dict.fromkeys(pair for pair, _ in results))
    colours = {pair: f"C{k}" for k, pair in enumerate(pairs)}
    for ax, orthonormal in zip(axes, (False, True), strict=True):
        for (pair, o), found in results.items():
            if o != orthonormal:
                continue
            for method, style in (("fmm", "-"), ("direct", "--")):
                ns, errors = [n for n, _, _ in found[method]], [e for _, e, _ in found[method]]
                ax.plot(ns, errors, linestyle=style, marker="o", markersize=4, color=colours[pair],
                        label=f"{pair}, {method}" if ax is axes[0] else None)
        ax.axhline(ref.EPS, color="grey", linewidth=0.8)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.grid(True, which="major", alpha=0.3)
        ax.set(xlabel="n (coefficients; past 4096, over sampled exact rows)",
               title="orthonormal bases" if orthonormal else "standard bases")
        ax.tick_params(labelleft=True)
    axes[0].set_ylabel("max|y - y*| / max|y*|  (grey: 2^-52)")
    fig.legend(loc="lower center", ncol=3, fontsize=8, frameon=False)
    fig.suptitle(f"kavo.convert: normwise error against n, worst of two inputs, log-log; {cpu_model()}", fontsize=11)
    fig.tight_layout(rect=(0, 0.2, 1, 1))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=80)
    print(f"\npicture written to {path}")


def main():
    start = time.perf_counter()
    print(f"CPU: {cpu_model()}; kavo from {os.path.dirname(kavo.__file__)}; n = {SIZES[0]} to {SIZES[-1]}")
    results = {}
    for source, target in PAIRS:
        for orthonormal in (False, True):
            began = time.perf_counter()
            s, t = ref.with_normalisation(source, orthonormal), ref.with_normalisation(target, orthonormal)
            results[label(source, target), orthonormal] = found = measure(s, t)
            worst = max(e for method in METHODS for _, e, _ in found[method])
            print(f"   {s} -> {t}: worst {worst:.2e} ({time.perf_counter() - began:.0f} s)", flush=True)
    print_table(results)
    if args.plot:
        plot(args.plot, results)
    print(f"\n{time.perf_counter() - start:.0f} s in all")


if __name__ == "__main__":
    main()
