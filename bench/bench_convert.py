#!/usr/bin/env python3
"""Times kavo.cheb2leg / kavo.leg2cheb (the module kavo._convert) and writes a plot.

    python3 bench/bench_convert.py [--plot FILE] [--quick]

Needs kavo importable (PYTHONPATH=<build>/python after a build, or an installed package),
NumPy and matplotlib; run it inside tools/env. Every ratio is measured side by side in one run,
in turns, taking the fastest of several rounds, so that other load on the machine touches both
sides alike. It prints:

  1. batches against one-dimensional calls, per vector, method="direct": n = 64 with 10^4
     vectors against a Python loop of kavo.numpy calls, and n = 1024 with 64 vectors against the
     same loop, all on one thread;
  2. the workers curve: one vector of n = 65536 by "direct" and one of n = 2^20 by "fmm" on 1,
     2, 4 and 8 workers, speed-up and efficiency (speed-up / workers);
  3. the break-even: for one vector, the smallest n at which 2 and 4 threads beat one thread
     when threads are forced on every size (kavo._convert._set_terms_per_thread(1)), "direct";
  4. the call overhead at n = 8 against numpy.empty(8);
  5. "direct" against "fmm" over n, both directions, one vector and one core (n = 64 to 2^20,
     "direct" up to 65536), with the crossovers it finds and those of method="auto"
     (kavo._convert._fmm_from()); and per vector for 64 vectors near the crossover;
  6. 64 vectors of n = 16384 by "fmm": one batched call against 64 calls of one vector.
"""
import argparse
import math
import os
import sys
import timeit

import numpy as np

import kavo
import kavo._convert as kc
import kavo.numpy as kn
from machine import cpu_model


def best_of(timers, rounds, number, warm=False):
    """The fastest time per call of each timer, measured in turns; with `warm`, each turn starts
    with one call that is not timed, so that no side pays for the caches the other left cold."""
    best = [math.inf] * len(timers)
    for _ in range(rounds):
        for k, timer in enumerate(timers):
            if warm:
                timer.timeit(1)
            best[k] = min(best[k], timer.timeit(number) / number)
    return best


def timer(fn):
    return timeit.Timer(fn)


def calls_for(seconds_each, budget=0.05):
    return max(1, int(budget / max(seconds_each, 1e-9)))


def rand(shape, seed=1):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, shape)


def batches_against_calls(rounds):
    print("1. Batches against one-dimensional calls, one thread, per vector")
    print("   batch: kavo.cheb2leg(x) of the whole (vectors, n) array, a new result each call (whose")
    print("   fresh pages the system may have to fault in); out=: into an array made beforehand;")
    print("   loop: [kavo.numpy.dct2dlt(v) for v in vectors] (or dlt2dct), the vectors scaled before")
    print(f"   {'n x vectors':>14} {'direction':>9} {'batch us':>9} {'out= us':>9} {'loop us':>9} "
          f"{'loop/batch':>10} {'loop/out=':>9}")
    rows = []
    for n, m in [(64, 10_000), (1024, 64)]:
        x = rand((m, n))
        out = np.empty_like(x)
        b = x.copy()
        b[:, 1:] *= 0.5
        vectors = list(b)
        for name, batch, one in [("cheb2leg", kc.cheb2leg, kn.dct2dlt), ("leg2cheb", kc.leg2cheb, kn.dlt2dct)]:
            t_batch, t_out, t_loop = best_of(
                [timer(lambda batch=batch, x=x: batch(x, workers=1, method="direct")),
                 timer(lambda batch=batch, x=x, out=out: batch(x, out=out, workers=1, method="direct")),
                 timer(lambda one=one, vectors=vectors: [one(v) for v in vectors])],
                rounds, number=3, warm=True)
            rows.append((n, m, name, t_out / m, t_loop / m))
            print(f"   {n:>6} x {m:<6} {name:>9} {t_batch / m * 1e6:9.3f} {t_out / m * 1e6:9.3f} "
                  f"{t_loop / m * 1e6:9.3f} {t_loop / t_batch:10.2f} {t_loop / t_out:9.2f}")
    print("   goals: n = 64, 10^4 vectors: loop/batch >= 5; n = 1024, 64 vectors: loop/batch >= 3")
    return rows


def workers_curve(rounds, counts=(1, 2, 4, 8)):
    curves = {}
    for method, n in (("direct", 65536), ("fmm", 1 << 20)):
        print(f"\n2. Workers: one vector of n = {n}, cheb2leg, method={method!r}")
        x = rand(n)
        kc.cheb2leg(x, method=method)  # the plan of fmm, made once
        times = best_of([timer(lambda w=w, x=x, method=method: kc.cheb2leg(x, workers=w, method=method))
                         for w in counts], rounds, number=1)
        curve = curves[method] = []
        for w, t in zip(counts, times, strict=True):
            speed = times[0] / t
            curve.append((w, t, speed))
            print(f"   workers {w:2d}: {t * 1e3:9.2f} ms  speed-up {speed:5.2f}  efficiency {speed / w:5.2f}")
    print("   goal (exact): efficiency >= 0.8 for 2, 4 and 8 workers")
    return curves


def break_even(rounds):
    print("\n3. Break-even of threads for one vector (threads forced on every size), cheb2leg")
    sizes = [128, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096]
    previous = kc._set_terms_per_thread(1)
    found = {}
    try:
        print(f"   {'n':>6} {'1 thread us':>12} {'2 threads':>10} {'4 threads':>10}")
        for n in sizes:
            x = rand(n)
            number = calls_for(4e-10 * n * n)
            t1, t2, t4 = best_of([timer(lambda w=w, x=x: kc.cheb2leg(x, workers=w, method="direct"))
                                  for w in (1, 2, 4)], rounds, number)
            print(f"   {n:6d} {t1 * 1e6:12.1f} {t1 / t2:10.2f}x {t1 / t4:9.2f}x")
            for w, t in ((2, t2), (4, t4)):
                if t < t1 and w not in found:
                    found[w] = n
    finally:
        kc._set_terms_per_thread(previous)
    for w in (2, 4):
        print(f"   {w} threads first beat one thread at n = {found.get(w, 'beyond ' + str(sizes[-1]))}")
    print(f"   the module starts a second thread from {previous:.0f} terms per thread "
          f"(n = {int(2 * math.sqrt(2 * previous)) + 1} for one vector)")
    return found


def call_overhead(rounds):
    print("\n4. Call overhead at n = 8, ns per call")
    x = rand(8)
    kavo.cheb2leg(x)
    entries = [
        ("numpy.empty(8)", lambda: np.empty(8)),
        ("kavo._convert.cheb2leg(x)", lambda: kc.cheb2leg(x)),
        ("kavo._convert.leg2cheb(x)", lambda: kc.leg2cheb(x)),
        ("kavo.cheb2leg(x)", lambda: kavo.cheb2leg(x)),
        ("kavo.numpy.dct2dlt(x)", lambda: kn.dct2dlt(x)),
    ]
    times = best_of([timer(fn) for _, fn in entries], rounds, number=100_000)
    for (label, _), t in zip(entries, times, strict=True):
        print(f"   {label:28s} {t * 1e9:8.1f}  ({t / times[0]:.2f} x numpy.empty(8))")
    print("   goal: kavo.cheb2leg(x) <= 3 x numpy.empty(8)")
    return list(zip([label for label, _ in entries], times, strict=True))


def crossover_of(ns, exact, fmm):
    """The smallest n from which fmm stays quicker than exact, or None."""
    found = None
    for n, te, tf in zip(ns, exact, fmm, strict=True):
        if te is None:
            break
        if tf < te:
            found = found or n
        else:
            found = None
    return found


def exact_against_fmm(rounds, quick):
    print("\n5. exact against fmm, one vector, one core, us per call (fmm: its plan made beforehand)")
    ns = [64, 128, 192, 256, 288, 320, 352, 384, 448, 512, 640, 768, 1024, 2048, 4096, 16384, 65536, 262144,
          1 << 20]
    if quick:
        ns = [n for n in ns if n <= 4096]
    functions = [("cheb2leg", kc.cheb2leg), ("leg2cheb", kc.leg2cheb)]
    table = {name: ([], []) for name, _ in functions}
    print(f"   {'n':>8} " + " ".join(f"{name + ' exact':>15} {'fmm':>10} {'ratio':>6}" for name, _ in functions))
    for n in ns:
        x = rand(n)
        cells = []
        for name, f in functions:
            f(x, method="fmm")
            with_exact = n <= 65536
            fns = [lambda f=f, x=x: f(x, method="fmm", workers=1)]
            if with_exact:
                fns.append(lambda f=f, x=x: f(x, method="direct", workers=1))
            number = calls_for(2e-10 * n * n / 4 + 2e-8 * n + 1e-6 if with_exact else 3e-8 * n, 0.03)
            times = best_of([timer(fn) for fn in fns], rounds if n <= 65536 else 3, number)
            tf, te = times[0], times[1] if with_exact else None
            table[name][0].append(te)
            table[name][1].append(tf)
            cells.append(f"{te * 1e6:15.2f} {tf * 1e6:10.2f} {te / tf:6.2f}" if te
                         else f"{'-':>15} {tf * 1e6:10.2f} {'-':>6}")
        print(f"   {n:8d} " + " ".join(cells))
    auto = kc._fmm_from()
    found = {}
    for name, _ in functions:
        found[name] = crossover_of(ns, *table[name])
        print(f"   {name}: fmm quicker from n = {found[name]} on in this run; method='auto' takes fmm from "
              f"n = {auto[name]}")

    print("   64 vectors, one core, us per vector")
    batch_ns = [n for n in ns if 128 <= n <= 2048]
    batched = {name: ([], []) for name, _ in functions}
    print(f"   {'n':>8} " + " ".join(f"{name + ' exact':>15} {'fmm':>10} {'ratio':>6}" for name, _ in functions))
    for n in batch_ns:
        x = rand((64, n))
        cells = []
        for name, f in functions:
            f(x, method="fmm")
            te, tf = best_of([timer(lambda f=f, x=x: f(x, method="direct", workers=1)),
                              timer(lambda f=f, x=x: f(x, method="fmm", workers=1))], rounds,
                             calls_for(64 * (6e-11 * n * n / 4 + 1e-8 * n), 0.03))
            batched[name][0].append(te / 64)
            batched[name][1].append(tf / 64)
            cells.append(f"{te / 64 * 1e6:15.2f} {tf / 64 * 1e6:10.2f} {te / tf:6.2f}")
        print(f"   {n:8d} " + " ".join(cells))
    for name, _ in functions:
        print(f"   {name}, 64 vectors: fmm quicker from n = {crossover_of(batch_ns, *batched[name])} on")
    return ns, table, found, auto


def batch_against_calls(rounds, n=16384, m=64):
    print(f"\n6. fmm, {m} vectors of n = {n}, one core: one batched call against {m} calls of one vector")
    x = rand((m, n))
    for name, f in (("cheb2leg", kc.cheb2leg), ("leg2cheb", kc.leg2cheb)):
        f(x[0], method="fmm")
        batch, calls = best_of([timer(lambda f=f: f(x, method="fmm", workers=1)),
                                timer(lambda f=f: [f(v, method="fmm", workers=1) for v in x])], rounds, number=1)
        print(f"   {name}: batch {batch * 1e3:7.2f} ms, calls {calls * 1e3:7.2f} ms, "
              f"{batch / m * 1e6:7.1f} against {calls / m * 1e6:7.1f} us per vector: "
              f"calls / batch = {calls / batch:.2f}")


def plot(path, per_vector, curves, overhead, methods):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ((left, middle), (right, over_n)) = plt.subplots(2, 2, figsize=(14, 10))
    for method, curve in curves.items():
        workers = [w for w, _, _ in curve]
        left.plot(workers, [s for _, _, s in curve], "o-", label=f"cheb2leg, method={method!r}")
    left.plot(workers, workers, ":", color="gray", label="ideal")
    left.plot(workers, [0.8 * w for w in workers], "--", color="gray", label="goal (0.8 x workers)")
    left.set(xlabel="workers", ylabel="speed-up over one worker",
             title="Workers, one vector (exact n = 65536, fmm n = 2^20)")
    left.legend()
    labels = [f"{name}\nn={n}, {m} vec" for n, m, name, _, _ in per_vector]
    positions = np.arange(len(per_vector))
    middle.bar(positions - 0.2, [b * 1e6 for *_, b, _ in per_vector], 0.4, label="batch, out= (kavo._convert)")
    middle.bar(positions + 0.2, [c * 1e6 for *_, c in per_vector], 0.4, label="loop of kavo.numpy calls")
    middle.set_xticks(positions, labels, fontsize=7)
    middle.set(ylabel="us per vector (log)", yscale="log", title="Per vector, one thread, exact")
    middle.legend()
    right.barh([label for label, _ in overhead], [t * 1e9 for _, t in overhead])
    right.set(xlabel="ns per call", title="Call overhead, n = 8")
    right.tick_params(axis="y", labelsize=7)
    ns, table, found, auto = methods
    for (name, (exact, fmm)), color in zip(table.items(), ("C0", "C1"), strict=True):
        known = [(n, t) for n, t in zip(ns, exact, strict=True) if t is not None]
        over_n.plot([n for n, _ in known], [t * 1e6 for _, t in known], "o-", color=color, label=f"{name} exact")
        over_n.plot(ns, [t * 1e6 for t in fmm], "s--", color=color, label=f"{name} fmm")
        over_n.axvline(auto[name], color=color, linestyle=":", label=f"{name}: auto takes fmm from {auto[name]}")
    over_n.set(xscale="log", yscale="log", xlabel="n", ylabel="us per call",
               title="exact against fmm, one vector, one core")
    over_n.legend(fontsize=7)
    fig.suptitle(f"kavo._convert on {cpu_model()}")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    print(f"\nplot written to {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", help="write a plot of the figures to this file")
    parser.add_argument("--quick", action="store_true", help="fewer rounds (a smoke test)")
    args = parser.parse_args()
    rounds = 2 if args.quick else 7
    print(f"CPU: {cpu_model()}, {os.cpu_count()} processors, kernel path {kc._kernel_target()}, "
          f"multipole steps {kc._fmm_target()}, Python {sys.version.split()[0]}")
    per_vector = batches_against_calls(rounds)
    curves = workers_curve(rounds)
    break_even(rounds)
    overhead = call_overhead(rounds)
    methods = exact_against_fmm(rounds, args.quick)
    batch_against_calls(rounds)
    if args.plot:
        plot(args.plot, per_vector, curves, overhead, methods)


if __name__ == "__main__":
    main()
