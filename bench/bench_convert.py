#!/usr/bin/env python3
"""Times kavo.cheb2leg / kavo.leg2cheb (the module kavo._convert) and writes a plot.

    python3 bench/bench_convert.py [--plot FILE] [--quick]

Needs kavo importable (PYTHONPATH=<build>/python after a build, or an installed package),
NumPy and matplotlib; run it inside tools/env. Every ratio is measured side by side in one run,
in turns, taking the fastest of several rounds, so that other load on the machine touches both
sides alike. It prints:

  1. batches against one-dimensional calls, per vector: n = 64 with 10^4 vectors against a
     Python loop of kavo.numpy calls, and n = 1024 with 64 vectors against the same loop, all on
     one thread;
  2. the workers curve: one vector of n = 65536 on 1, 2, 4 and 8 workers, speed-up and
     efficiency (speed-up / workers);
  3. the break-even: for one vector, the smallest n at which 2 and 4 threads beat one thread
     when threads are forced on every size (kavo._convert._set_terms_per_thread(1));
  4. the call overhead at n = 8 against numpy.empty(8).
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


def best_of(timers, rounds, number):
    """The fastest time per call of each timer, measured in turns."""
    best = [math.inf] * len(timers)
    for _ in range(rounds):
        for k, timer in enumerate(timers):
            best[k] = min(best[k], timer.timeit(number) / number)
    return best


def timer(fn):
    return timeit.Timer(fn)


def calls_for(seconds_each, budget=0.05):
    return max(1, int(budget / max(seconds_each, 1e-9)))


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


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
                [timer(lambda: batch(x, workers=1)), timer(lambda: batch(x, out=out, workers=1)),
                 timer(lambda: [one(v) for v in vectors])],
                rounds, number=3)
            rows.append((n, m, name, t_out / m, t_loop / m))
            print(f"   {n:>6} x {m:<6} {name:>9} {t_batch / m * 1e6:9.3f} {t_out / m * 1e6:9.3f} "
                  f"{t_loop / m * 1e6:9.3f} {t_loop / t_batch:10.2f} {t_loop / t_out:9.2f}")
    print("   goals: n = 64, 10^4 vectors: loop/batch >= 5; n = 1024, 64 vectors: loop/batch >= 3")
    return rows


def workers_curve(rounds, n=65536, counts=(1, 2, 4, 8)):
    print(f"\n2. Workers: one vector of n = {n}, cheb2leg")
    x = rand(n)
    times = best_of([timer(lambda w=w: kc.cheb2leg(x, workers=w)) for w in counts], rounds, number=1)
    curve = []
    for w, t in zip(counts, times):
        speed = times[0] / t
        curve.append((w, t, speed))
        print(f"   workers {w:2d}: {t * 1e3:9.2f} ms  speed-up {speed:5.2f}  efficiency {speed / w:5.2f}")
    print("   goal: efficiency >= 0.8 for 2, 4 and 8 workers")
    return curve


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
            t1, t2, t4 = best_of([timer(lambda w=w: kc.cheb2leg(x, workers=w)) for w in (1, 2, 4)],
                                 rounds, number)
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
    for (label, _), t in zip(entries, times):
        print(f"   {label:28s} {t * 1e9:8.1f}  ({t / times[0]:.2f} x numpy.empty(8))")
    print("   goal: kavo.cheb2leg(x) <= 3 x numpy.empty(8)")
    return list(zip([label for label, _ in entries], times))


def plot(path, per_vector, curve, overhead):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, middle, right) = plt.subplots(1, 3, figsize=(15, 4.5))
    workers = [w for w, _, _ in curve]
    left.plot(workers, [s for _, _, s in curve], "o-", label="kavo._convert.cheb2leg, n = 65536")
    left.plot(workers, workers, ":", color="gray", label="ideal")
    left.plot(workers, [0.8 * w for w in workers], "--", color="gray", label="goal (0.8 x workers)")
    left.set(xlabel="workers", ylabel="speed-up over one worker", title="Workers, one vector")
    left.legend()
    labels = [f"{name}\nn={n}, {m} vec" for n, m, name, _, _ in per_vector]
    positions = np.arange(len(per_vector))
    middle.bar(positions - 0.2, [b * 1e6 for *_, b, _ in per_vector], 0.4, label="batch, out= (kavo._convert)")
    middle.bar(positions + 0.2, [c * 1e6 for *_, c in per_vector], 0.4, label="loop of kavo.numpy calls")
    middle.set_xticks(positions, labels, fontsize=7)
    middle.set(ylabel="us per vector (log)", yscale="log", title="Per vector, one thread")
    middle.legend()
    right.barh([label for label, _ in overhead], [t * 1e9 for _, t in overhead])
    right.set(xlabel="ns per call", title="Call overhead, n = 8")
    right.tick_params(axis="y", labelsize=7)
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
    print(f"CPU: {cpu_model()}, {os.cpu_count()} processors, kernel path {kn.__name__}, Python {sys.version.split()[0]}")
    per_vector = batches_against_calls(rounds)
    curve = workers_curve(rounds)
    break_even(rounds)
    overhead = call_overhead(rounds)
    if args.plot:
        plot(args.plot, per_vector, curve, overhead)


if __name__ == "__main__":
    main()
