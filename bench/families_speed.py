#!/usr/bin/env python3
"""Prints the speed of kavo.convert for the classical families beside kavo.cheb2leg's, with the goals.

    python3 bench/families_speed.py [--quick] [--build DIR]

Needs NumPy, Dask for its row, and kavo built in Release (the kavo of PYTHONPATH, else build/dev
or build/bench, or --build DIR). bench/run runs it beside bench_goals.py. Inside tools/env, after
tools/env tools/dev-build:

    tools/env python3.14 bench/families_speed.py            # a few minutes
    tools/env python3.14 bench/families_speed.py --quick    # fewer rounds and sizes

Every figure is the fastest of interleaved rounds (the sides of a ratio timed in turns, round after
round), one thread unless a row says otherwise, one vector of float64 per call, method="fmm". The
conversions:

  raise, banded        Legendre -> Ultraspherical(1.5): C^(1/2) -> C^(3/2), two nonzeros a column
  running sums         ChebyshevU -> Chebyshev: a constant kernel
  lowering             Ultraspherical(3.5) -> Legendre: lowered by 3, a kernel of rank 3
  ultraspherical pair  Ultraspherical(0.3) -> Ultraspherical(1.1)
  general Jacobi       Jacobi(2.3, -0.7) -> Jacobi(-0.5, 0.5): both parameters changed

For each, at n = 1000, 4096, ... 2^20: apply and plan time per coefficient, and the apply's ratio
to cheb2leg's fmm apply at the same n (plan time: a call with the plan cache limit at 0, which
plans anew, less a call with the plan kept). Then the goals: the apply against cheb2leg's
(general Jacobi <= 2.5x, ultraspherical pairs <= 1.3x, banded and running sums <= 0.2x), plan
<= 3x apply for n >= 4096, transpose=True within 1.2x of plain, time per coefficient at 2^20
within 1.5x of 2^14, and three ratios as cheb2leg's own (met within 10 % of it, 64 x 16384):
64 vectors in one call / 64 calls, 4 workers / 1, and a Dask array in 4 chunks on 4 threads /
the NumPy call on one.
"""

import argparse
import math
import os
import sys
import time
import timeit

import numpy as np

from machine import cpu_model

HERE = os.path.dirname(os.path.abspath(__file__))

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--quick", action="store_true", help="fewer rounds and sizes")
parser.add_argument("--build", help="the build directory whose python/kavo to time")
args = parser.parse_args()


def import_kavo(build):
    """kavo from `build`, else from PYTHONPATH, else from build/dev or build/bench."""
    choices = [build] if build else [None] + [os.path.join(HERE, "..", "build", d) for d in ("dev", "bench")]
    for choice in choices:
        if choice is not None and os.path.isdir(os.path.join(choice, "python", "kavo")):
            sys.path.insert(0, os.path.join(os.path.abspath(choice), "python"))
        elif choice is not None:
            continue
        try:
            import kavo

            return kavo
        except ImportError:
            if choice is not None:
                sys.path.pop(0)
    sys.exit("families_speed.py: kavo is not importable: build it (tools/env tools/dev-build), or set PYTHONPATH")


kavo = import_kavo(args.build)

CASES = {
    "raise, banded": (kavo.Legendre(), kavo.Ultraspherical(1.5), 0.2),
    "running sums": (kavo.ChebyshevU(), kavo.Chebyshev(), 0.2),
    "lowering": (kavo.Ultraspherical(3.5), kavo.Legendre(), 1.3),
    "ultraspherical pair": (kavo.Ultraspherical(0.3), kavo.Ultraspherical(1.1), 1.3),
    "general Jacobi": (kavo.Jacobi(2.3, -0.7), kavo.Jacobi(-0.5, 0.5), 2.5),
}
SIZES = (1000, 4096, 16384, 65536, 262144, 1 << 20)
if args.quick:
    SIZES = (1000, 16384, 1 << 20)
ROUNDS = 2 if args.quick else 7


def cpus():
    return os.process_cpu_count() or 1


def fastest(fns, rounds=ROUNDS, seconds=0.02):
    """The fastest time per call of each function, timed in turns; each turn runs enough calls
    for about `seconds`, after one call not timed."""
    timers = [timeit.Timer(fn) for fn in fns]
    numbers = [max(1, int(seconds / max(t.timeit(1), 1e-9))) for t in timers]
    best = [math.inf] * len(fns)
    for _ in range(rounds):
        for k, (timer, number) in enumerate(zip(timers, numbers, strict=True)):
            timer.timeit(1)
            best[k] = min(best[k], timer.timeit(number) / number)
    return best


def fmm(source, target, transpose=False):
    return lambda x: kavo.convert(x, source, target, method="fmm", workers=1, transpose=transpose)


def cheb2leg(x, workers=1):
    return kavo.cheb2leg(x, method="fmm", workers=workers)


def plan_and_apply(call, x, rounds=ROUNDS):
    """(plan, apply) seconds: the fastest call that plans anew (the plan cache limit 0), less the
    fastest with the plan kept, in turns."""
    limit = kavo.get_plan_cache_limit()
    planning, applying = math.inf, math.inf
    try:
        for _ in range(max(2, rounds // 2)):
            kavo.set_plan_cache_limit(0)
            start = time.perf_counter()
            call(x)
            planning = min(planning, time.perf_counter() - start)
            kavo.set_plan_cache_limit(limit)
            call(x)
            applying = min(applying, fastest([lambda: call(x)], rounds=1)[0])
    finally:
        kavo.set_plan_cache_limit(limit)
    return max(planning - applying, 0.0), applying


def ns_per(t, n):
    return f"{t / n * 1e9:.3g}"


class Goals:
    def __init__(self):
        self.rows = []

    def add(self, what, figures, ratio, goal, met):
        self.rows.append((what, figures, ratio, goal, "met" if met else "not met"))
        print(f"   {what}: {figures}: {ratio} (goal {goal}) {'met' if met else 'not met'}", flush=True)

    def print(self):
        heads = ("what", "figures", "ratio", "goal", "")
        widths = [max(len(str(r[k])) for r in [heads, *self.rows]) for k in range(5)]
        print(f"\nThe goals of the family conversions, {cpu_model()}, {cpus()} CPUs for this process:")
        for r in [heads, *self.rows]:
            print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths, strict=True)) + " |")
            if r is heads:
                print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def per_size(goals):
    print("\nOne vector, one core, method=\"fmm\": ns per coefficient of the apply and of the plan, and the"
          " apply / cheb2leg's apply at the same n")
    print(f"   {'case':<20} {'n':>8} {'apply':>8} {'plan':>8} {'cheb2leg':>9} {'ratio':>6} {'plan/apply':>10}")
    table = {}
    for n in SIZES:
        x = np.random.default_rng(n).uniform(-1, 1, n)
        cheb2leg(x)
        for name, (source, target, _) in CASES.items():
            call = fmm(source, target)
            plan, apply = plan_and_apply(call, x)
            apply, reference = fastest([lambda c=call: c(x), lambda: cheb2leg(x)])
            table[name, n] = (apply, plan, reference)
            print(f"   {name:<20} {n:8d} {ns_per(apply, n):>8} {ns_per(plan, n):>8} {ns_per(reference, n):>9}"
                  f" {apply / reference:6.2f} {plan / apply:10.2f}", flush=True)
    for name, (_, _, goal) in CASES.items():
        ratios = [table[name, n][0] / table[name, n][2] for n in SIZES if n >= 4096]
        goals.add(f"{name}: apply / cheb2leg's, n >= 4096 (worst)", "ratios " + ", ".join(f"{r:.2f}" for r in ratios),
                  f"{max(ratios):.2f}", f"≤ {goal}", max(ratios) <= goal)
        plans = [table[name, n][1] / table[name, n][0] for n in SIZES if n >= 4096]
        goals.add(f"{name}: plan / apply, n >= 4096 (worst)", ", ".join(f"{p:.2f}" for p in plans), f"{max(plans):.2f}",
                  "≤ 3", max(plans) <= 3)
        if 1 << 14 in SIZES and 1 << 20 in SIZES:
            a, b = table[name, 1 << 20][0] / (1 << 20), table[name, 1 << 14][0] / (1 << 14)
            goals.add(f"{name}: per coefficient, 2^20 / 2^14", f"{a * 1e9:.3g} / {b * 1e9:.3g} ns", f"{a / b:.2f}",
                      "≤ 1.5", a / b <= 1.5)


def transposes(goals, n=65536):
    print(f"\ntranspose=True against plain, n = {n}, one core")
    x = np.random.default_rng(1).uniform(-1, 1, n)
    for name, (source, target, _) in CASES.items():
        plain, transpose = fmm(source, target), fmm(source, target, transpose=True)
        plain(x), transpose(x)
        a, b = fastest([lambda p=transpose: p(x), lambda p=plain: p(x)])
        goals.add(f"{name}: transpose / plain, n = {n}", f"{a * 1e3:.3g} / {b * 1e3:.3g} ms", f"{a / b:.2f}",
                  "≤ 1.2", a / b <= 1.2)


def alike(name, what, family, reference, larger_is_better):
    slack = 1.1
    met = family >= reference / slack if larger_is_better else family <= reference * slack
    return (f"{name}: {what}", f"{family:.2f} against cheb2leg's {reference:.2f}", f"{family:.2f}",
            f"as cheb2leg's ({reference:.2f})", met)


def batches_threads_dask(goals, n=16384, m=64, workers=4):
    print(f"\n{m} x {n}: one call against {m} calls, {workers} workers against 1, Dask against NumPy")
    x = np.random.default_rng(2).uniform(-1, 1, (m, n))
    calls = {"cheb2leg": lambda v, **o: kavo.cheb2leg(v, method="fmm", **o)}
    calls |= {name: (lambda v, s=s, t=t, **o: kavo.convert(v, s, t, method="fmm", **o))
              for name, (s, t, _) in CASES.items() if name in ("ultraspherical pair", "general Jacobi")}
    try:
        import dask.array as da

        chunked = da.from_array(x, chunks=(m // 4, n))
    except ImportError:
        chunked = None
        print("   no Dask: its row is skipped")
    found = {}
    for name, call in calls.items():
        call(x[0], workers=1)
        one, loop = fastest([lambda c=call: c(x, workers=1), lambda c=call: [c(v, workers=1) for v in x]], seconds=0)
        figures = {"batch": one / loop}
        if cpus() >= workers:
            many = fastest([lambda c=call: c(x, workers=workers)], seconds=0)[0]
            figures["threads"] = one / many
        if chunked is not None:
            import dask

            try:
                lazy = call(chunked, workers=1)
                with dask.config.set(scheduler="threads", num_workers=workers):
                    figures["dask"] = fastest([lambda z=lazy: z.compute()], seconds=0)[0] / one
            except TypeError as error:
                print(f"   {name}: no Dask ({error})")
        found[name] = figures
        print(f"   {name}: " + ", ".join(f"{k} {v:.2f}" for k, v in figures.items()), flush=True)
    reference = found.pop("cheb2leg")
    for name, figures in found.items():
        for key, what, larger in (("batch", f"{m} in one call / {m} calls", False),
                                  ("threads", f"{workers} workers / 1, speed-up", True),
                                  ("dask", f"Dask, {workers} chunks on {workers} threads / NumPy on one", False)):
            if key in figures and key in reference:
                goals.add(*alike(name, what, figures[key], reference[key], larger))


def main():
    start = time.perf_counter()
    print(f"CPU: {cpu_model()}, {cpus()} CPUs for this process; Python {sys.version.split()[0]};"
          f" kavo from {os.path.dirname(kavo.__file__)}")
    goals = Goals()
    per_size(goals)
    transposes(goals)
    batches_threads_dask(goals)
    goals.print()
    print(f"\n{time.perf_counter() - start:.0f} s in all")


if __name__ == "__main__":
    main()
