#!/usr/bin/env python3
"""Prints every speed goal of kavo.cheb2leg / kavo.leg2cheb from one run, and draws the speed plot.

    python3 bench/bench_goals.py [--quick] [--plot FILE]

Needs NumPy, matplotlib for --plot, and kavo built in Release: the kavo of PYTHONPATH if it
imports, else that of build/dev (tools/dev-build) or else build/bench (bench/run), or of --build
DIR. Run it inside tools/env; from the checkout, after tools/env tools/dev-build:

    tools/env python3.14 bench/bench_goals.py --plot docs/speed.png    # about a minute
    tools/env python3.14 bench/bench_goals.py --quick                  # a check, under 30 s

bench/run runs it on its own build and redraws docs/speed.png, the plot of the README. On a
shared machine, pin it to idle cores (taskset -c 4-11 python3.14 ...): the rows with 8 workers
need 8 of them. --quick takes fewer rounds, fewer plan processes and fewer sizes in the plot; its
figures are rougher.

Every goal is a ratio of two timings taken side by side in this run: the two sides are timed in
turns, round after round, and each keeps its fastest round, so that other load on the machine
touches both alike. Everything runs on one thread unless a row says otherwise. The rows:

  batch fmm       64 vectors of n = 16384 in one method="fmm" call / 64 calls of one vector
  batch direct    the same with method="direct"
  4 workers       64 x 16384, "direct": the time on 1 worker / on 4 (a speed-up)
  8 workers       one vector of n = 2^20, "fmm": the time on 1 worker / on 8 (a speed-up)
  first plan      the first fmm plan of n = 2^20 in a fresh process / the same plan made again
                  in that process; timed in C++ (kavo._convert._time_plan), one new Python
                  process per measurement
  fmm at n = 8    a method="fmm" call / a method="direct" call (both run the exact kernels)
  Python / C++    kavo._convert's fmm call at n = 1024 / the library's apply alone, timed in C++
                  (kavo._convert._time_apply), the mean of many calls in a row on both sides

Each row is measured for both directions and is met when both are. Rows with workers are
skipped, saying why, when this process may run on fewer CPUs (os.process_cpu_count(), which
follows taskset) than they need. Two goals compare kavo with the best public peer, whose figures
come from outside this repository: for them the script prints kavo's own times, one vector on
one core, at n = 1024 to 2^20 ("direct" up to 65536), and no ratio.

The plot (--plot): time per coefficient against n, log-log, both directions side by side, for
"direct" and "fmm": one vector on one core, a batch of 64 vectors in one call on one core (per
vector), and one vector on all the CPUs the process may use (workers=-1).
"""
import argparse
import math
import os
import subprocess
import sys
import time
import timeit

import numpy as np

from machine import cpu_model

HERE = os.path.dirname(os.path.abspath(__file__))


def import_kavo(build):
    """kavo._convert from `build` (a build directory), else from PYTHONPATH, else from build/dev
    or build/bench of this checkout."""
    choices = [build] if build else [None] + [os.path.join(HERE, "..", "build", d) for d in ("dev", "bench")]
    for choice in choices:
        if choice is not None:
            if not os.path.isdir(os.path.join(choice, "python", "kavo")):
                continue
            sys.path.insert(0, os.path.join(os.path.abspath(choice), "python"))
        try:
            import kavo._convert
        except ImportError:
            for name in [m for m in sys.modules if m == "kavo" or m.startswith("kavo.")]:
                del sys.modules[name]
            if choice is not None:
                sys.path.pop(0)
            continue
        return kavo._convert
    sys.exit("bench_goals.py: kavo is not importable: build it (tools/env tools/dev-build), or set PYTHONPATH "
             "or --build")


parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--plot", help="write the plot of time per coefficient against n to this PNG file")
parser.add_argument("--quick", action="store_true", help="fewer rounds and sizes (a check, under 30 s)")
parser.add_argument("--build", help="the build directory whose python/kavo to time")
args = parser.parse_args()
kc = import_kavo(args.build)

FUNCTIONS = (("cheb2leg", kc.cheb2leg), ("leg2cheb", kc.leg2cheb))
ARROW = {"cheb2leg": "C→L", "leg2cheb": "L→C"}


def cpus():
    return os.process_cpu_count() or 1


def rand(shape, seed=1):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, shape)


def best_of(fns, rounds, number=1):
    """The fastest time per call of each function, the functions timed in turns, `number` calls a
    turn; with number > 1, each turn starts with one call that is not timed (so that no side pays
    for the caches the other left cold; a single long call pays little for them)."""
    timers = [timeit.Timer(fn) for fn in fns]
    best = [math.inf] * len(fns)
    for _ in range(rounds):
        for k, timer in enumerate(timers):
            if number > 1:
                timer.timeit(1)
            best[k] = min(best[k], timer.timeit(number) / number)
    return best


def calls_for(seconds, budget=0.02):
    return max(1, int(budget / max(seconds, 1e-9)))


def ms(t):
    return f"{t * 1e3:.3g} ms" if t >= 1e-3 else f"{t * 1e6:.3g} µs"


class Goals:
    """The rows of the goals table, as they are measured."""

    def __init__(self):
        self.rows = []

    def add(self, what, name, figures, ratio, goal, met):
        self.rows.append((what, ARROW.get(name, name), figures, ratio, goal, met))
        print(f"   {ARROW.get(name, name)}: {figures}: {ratio} (goal {goal}) {met}", flush=True)

    def skip(self, what, goal, reason):
        self.rows.append((what, "", reason, "–", goal, "skipped"))
        print(f"   skipped: {reason}", flush=True)

    def print(self):
        heads = ("what", "dir.", "kavo's figures", "ratio", "goal", "")
        widths = [max(len(str(r[k])) for r in [heads, *self.rows]) for k in range(6)]
        print("\nThe speed goals, " + cpu_model() + f", {cpus()} CPUs for this process:")
        for r in [heads, *self.rows]:
            print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
            if r is heads:
                print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def verdict(ok):
    return "met" if ok else "not met"


def batches(goals, rounds, n=16384, m=64, workers=4):
    print(f"\nBatches: {m} vectors of n = {n} in one call against {m} calls of one vector, one thread;"
          f" \"direct\" also on {workers} workers", flush=True)
    x = rand((m, n))
    with_workers = cpus() >= workers
    if not with_workers:
        print(f"   this process may run on {cpus()} CPUs: the {workers}-worker row is skipped")
    for name, f in FUNCTIONS:
        f(x[0], method="fmm")  # the plan
        batch, calls = best_of([lambda: f(x, method="fmm", workers=1),
                                lambda: [f(v, method="fmm", workers=1) for v in x]], rounds)
        goals.add(f"{m} x {n} in one fmm call / {m} single fmm calls", name,
                  f"{ms(batch)} / {ms(calls)}", f"{batch / calls:.3f}", "≤ 0.40", verdict(batch / calls <= 0.40))
    speedups = {}
    for name, f in FUNCTIONS:
        fns = [lambda: f(x, method="direct", workers=1), lambda: [f(v, method="direct", workers=1) for v in x]]
        if with_workers:
            fns.append(lambda: f(x, method="direct", workers=workers))
        times = best_of(fns, rounds)
        batch, calls = times[:2]
        goals.add(f"{m} x {n} in one direct call / {m} single direct calls", name,
                  f"{ms(batch)} / {ms(calls)}", f"{batch / calls:.3f}", "≤ 0.35", verdict(batch / calls <= 0.35))
        if with_workers:
            speedups[name] = (batch, times[2])
    what = f"{m} x {n} direct, {workers} workers / 1 worker"
    if not with_workers:
        goals.skip(what, "≥ 3.4× faster", f"{cpus()} CPUs, {workers} needed")
    for name, (one, many) in speedups.items():
        goals.add(what, name, f"{ms(one)} on 1, {ms(many)} on {workers}", f"{one / many:.2f}× faster",
                  "≥ 3.4× faster", verdict(one / many >= 3.4))


def workers_fmm(goals, rounds, n=1 << 20, workers=8):
    print(f"\nWorkers: one vector of n = 2^{n.bit_length() - 1}, \"fmm\", 1 worker against {workers}", flush=True)
    what = f"one vector 2^{n.bit_length() - 1} fmm, {workers} workers / 1 worker"
    if cpus() < workers:
        goals.skip(what, f"≥ {6.4}×", f"{cpus()} CPUs, {workers} needed")
        return
    x = rand(n)
    for name, f in FUNCTIONS:
        f(x, method="fmm")
        one, many = best_of([lambda: f(x, method="fmm", workers=1), lambda: f(x, method="fmm", workers=workers)],
                            rounds)
        goals.add(what, name, f"{ms(one)} on 1, {ms(many)} on {workers}", f"{one / many:.2f}×", "≥ 6.4×",
                  verdict(one / many >= 6.4))


PLAN_CHILD = """
import sys
import kavo._convert as kc
n, name = int(sys.argv[1]), sys.argv[2]
first = kc._time_plan(n, name)
again = min(kc._time_plan(n, name) for _ in range(2))
print(first, again)
"""


def first_plan(goals, processes, n=1 << 20):
    print(f"\nFirst plan: make_plan(2^{n.bit_length() - 1}) first in a fresh process, then twice again in it;"
          f" {processes} processes per direction, in turns", flush=True)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(kc.__file__))))
    firsts = {name: [] for name, _ in FUNCTIONS}
    agains = {name: [] for name, _ in FUNCTIONS}
    for _ in range(processes):
        for name, _ in FUNCTIONS:
            out = subprocess.run([sys.executable, "-c", PLAN_CHILD, str(n), name], check=True, capture_output=True,
                                 text=True, env=env).stdout.split()
            firsts[name].append(float(out[0]))
            agains[name].append(float(out[1]))
    for name, _ in FUNCTIONS:
        first, again = min(firsts[name]), min(agains[name])
        goals.add(f"first fmm plan in a fresh process / a repeated plan (n = 2^{n.bit_length() - 1})", name,
                  f"{ms(first)} / {ms(again)}", f"{first / again:.2f}", "≤ 1.3", verdict(first / again <= 1.3))


def small_calls(goals, rounds):
    print("\nSmall calls: method=\"fmm\" against method=\"direct\" at n = 8", flush=True)
    x = rand(8)
    for name, f in FUNCTIONS:
        fmm, direct = best_of([lambda: f(x, method="fmm"), lambda: f(x, method="direct")], rounds, 20_000)
        goals.add('method="fmm" call at n = 8 / method="direct" call', name,
                  f"{fmm * 1e9:.0f} ns / {direct * 1e9:.0f} ns", f"{fmm / direct:.2f}×", "≤ 1.5×",
                  verdict(fmm / direct <= 1.5))


def python_against_cpp(goals, rounds, n=1024):
    print(f"\nPython against C++: an fmm call at n = {n} from Python against the library's apply alone", flush=True)
    x = rand(n)
    for name, f in FUNCTIONS:
        f(x, method="fmm")
        number = calls_for(2e-5)
        best_py = best_cpp = math.inf
        timer = timeit.Timer(lambda: f(x, method="fmm", workers=1))
        for _ in range(rounds):
            timer.timeit(1)
            best_py = min(best_py, timer.timeit(number) / number)
            best_cpp = min(best_cpp, kc._time_apply(n, name, number))
        goals.add(f"Python fmm call at n = {n} / its C++ apply", name, f"{ms(best_py)} / {ms(best_cpp)}",
                  f"{best_py / best_cpp:.3f}", "≤ 1.05", verdict(best_py / best_cpp <= 1.05))


PEER_NS = (1024, 4096, 16384, 65536, 262144, 1 << 20)


def one_vector_times(rounds, ns, direct_to=65536, functions=FUNCTIONS, workers=1):
    """{(name, method): [seconds per call at each n, or None]}, one vector per call."""
    table = {}
    for n in ns:
        x = rand(n)
        for name, f in functions:
            f(x, method="fmm")
            fns = [lambda: f(x, method="fmm", workers=workers)]
            if n <= direct_to:
                fns.append(lambda: f(x, method="direct", workers=workers))
            number = calls_for(1.5e-10 * n * n / workers if n <= direct_to else 3e-8 * n)
            times = best_of(fns, rounds if n <= 65536 else min(rounds, 3), number)
            table.setdefault((name, "fmm"), []).append(times[0])
            table.setdefault((name, "direct"), []).append(times[1] if n <= direct_to else None)
    return table


def peers(goals, rounds):
    print("\nAgainst the best public peer (its figures are measured outside this repository): kavo alone,"
          " one vector, one core", flush=True)
    table = one_vector_times(rounds, PEER_NS)
    print(f"   {'n':>8} " + " ".join(f"{ARROW[name] + ' ' + method:>12}" for name, _ in FUNCTIONS
                                     for method in ("fmm", "direct")))
    for k, n in enumerate(PEER_NS):
        cells = []
        for name, _ in FUNCTIONS:
            for method in ("fmm", "direct"):
                t = table[(name, method)][k]
                cells.append(f"{ms(t) if t is not None else '–':>12}")
        print(f"   {n:8d} " + " ".join(cells))

    def figures(method, ns):
        return "; ".join(f"n = {n}: " + " / ".join(ms(table[(name, method)][PEER_NS.index(n)]) for name, _ in FUNCTIONS)
                         for n in ns)

    goals.rows.append(("one vector fmm / the best public peer's multipole apply, n ≥ 4096, one core", "C→L / L→C",
                       figures("fmm", (4096, 65536, 1 << 20)), "peer not measured here", "≤ 0.50", "–"))
    goals.rows.append(("direct cheb2leg at n = 1024 / that peer's direct O(n²) product", "C→L",
                       "n = 1024: " + ms(table[("cheb2leg", "direct")][0]), "peer not measured here", "≤ 1.0", "–"))
    return table


def plot_figures(rounds, quick):
    """{name: {label: (ns, seconds per coefficient)}} for the plot."""
    ns = [16, 64, 256, 1024, 4096, 16384, 65536, 262144, 1 << 20]
    if quick:
        ns = [16, 256, 4096, 65536]
    print(f"\nFor the plot: one vector, a batch of 64 vectors and one vector on {cpus()} CPUs, n = {ns[0]} to"
          f" {ns[-1]}", flush=True)
    curves = {name: {} for name, _ in FUNCTIONS}

    def put(name, label, n, t):
        xs, ys = curves[name].setdefault(label, ([], []))
        xs.append(n)
        ys.append(t / n)

    for n in ns:
        x = rand(n)
        batch = rand((64, n)) if n <= 262144 else None
        for name, f in FUNCTIONS:
            f(x, method="fmm")
            fns, labels, per = [], [], []
            for method in ("direct", "fmm"):
                if method == "direct" and n > 65536:
                    continue
                fns += [lambda m=method: f(x, method=m, workers=1), lambda m=method: f(x, method=m, workers=-1)]
                labels += [f"{method}, one vector, one core", f"{method}, one vector, workers=-1"]
                per += [1, 1]
                if batch is not None and (method == "fmm" or n <= 16384):
                    fns.append(lambda m=method: f(batch, method=m, workers=1))
                    labels.append(f"{method}, 64 vectors per call, one core, per vector")
                    per.append(64)
            cost = (1.5e-10 * n * n if n <= 65536 else 3e-8 * n) + 5e-6
            times = best_of(fns, rounds if n <= 16384 else min(rounds, 3), calls_for(cost))
            for label, t, p in zip(labels, times, per):
                put(name, label, n, t / p)
    return curves


def plot(path, curves):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    workers = f"one vector, workers=-1 ({cpus()} CPUs)"
    styles = {"one vector, one core": ("-", "o"), "64 vectors per call, one core, per vector": ("--", "s"),
              "one vector, workers=-1": (":", "^")}
    colors = {"direct": "C0", "fmm": "C3"}
    fig, axes = plt.subplots(1, 2, figsize=(12, 5.4), sharey=True)
    for ax, (name, lines) in zip(axes, curves.items()):
        for method in ("direct", "fmm"):
            for how, (line, marker) in styles.items():
                ns, per_coefficient = lines[f"{method}, {how}"]
                label = f"{method}, {workers if how == 'one vector, workers=-1' else how}"
                ax.plot(ns, [t * 1e9 for t in per_coefficient], linestyle=line, marker=marker, color=colors[method],
                        label=label if ax is axes[0] else None, markersize=5)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set(xlabel="n (coefficients per vector)", title=f"{name} ({ARROW[name]})")
        ax.grid(True, which="major", alpha=0.3)
        ax.tick_params(labelleft=True)
    axes[0].set_ylabel("time per coefficient (ns)")
    fig.legend(loc="lower center", ncol=2, fontsize=9, frameon=False)
    fig.suptitle(f"kavo.cheb2leg / kavo.leg2cheb, float64: time per coefficient, log-log; {cpu_model()},"
                 f" a shared machine", fontsize=11)
    fig.tight_layout(rect=(0, 0.14, 1, 1))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=80)
    print(f"\nplot written to {path}")


def main():
    rounds = 2 if args.quick else 7
    start = time.perf_counter()
    print(f"CPU: {cpu_model()}, {os.cpu_count()} processors, {cpus()} for this process; kernel path "
          f"{kc._kernel_target()}, multipole steps {kc._fmm_target()}, Python {sys.version.split()[0]}; "
          f"kavo from {os.path.dirname(kc.__file__)}")
    goals = Goals()
    sections = [lambda: batches(goals, rounds), lambda: workers_fmm(goals, rounds),
                lambda: first_plan(goals, 1 if args.quick else 4), lambda: small_calls(goals, rounds),
                lambda: python_against_cpp(goals, rounds * 2), lambda: peers(goals, rounds)]
    for section in sections:
        began = time.perf_counter()
        section()
        print(f"   ({time.perf_counter() - began:.1f} s)")
    goals.print()
    if args.plot:
        plot(args.plot, plot_figures(rounds, args.quick))
    print(f"\n{time.perf_counter() - start:.0f} s in all")


if __name__ == "__main__":
    main()
