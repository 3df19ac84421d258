#!/usr/bin/env python3
"""Times calls of kavo's generic functions against direct calls of their implementations.

    python3 bench/bench_dispatch.py [--rounds R] [--number N]

Needs kavo built (PYTHONPATH=<build>/python) and NumPy; bench/run does both inside tools/env.

Each figure is the fastest of R rounds of N calls, timed in turns with the direct call in the
same process so that both see the same load:
  kavo.dct2dlt(x) against kavo.numpy.dct2dlt(x), for a float64 array x of n = 8;
  a generic function registered for a plain Python class against its implementation;
first through kavo's compiled dispatcher (kavo._dispatch), then, in a child process that hides
that module, through the Python dispatcher that kavo.generic falls back to without it.
"""
import argparse
import math
import subprocess
import sys
import timeit

from machine import cpu_model


def side_by_side(calls, rounds, number):
    """{label: fastest seconds per call} for {label: (function, argument)}, timed in turns."""
    timers = {label: timeit.Timer("f(x)", globals={"f": f, "x": x})
              for label, (f, x) in calls.items()}
    best = dict.fromkeys(calls, math.inf)
    for _ in range(rounds):
        for label, timer in timers.items():
            best[label] = min(best[label], timer.timeit(number) / number)
    return best


def print_case(title, best, direct):
    print(f"\n{title}")
    for label, t in best.items():
        extra = "" if label == direct else f"  {(t - best[direct]) * 1e9:+7.1f} ns"
        print(f"  {label:<24} {t * 1e9:7.1f} ns  {t / best[direct]:5.2f} x{extra}")


class Plain:
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--number", type=int, default=200_000)
    parser.add_argument("--python-dispatcher", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.python_dispatcher:
        sys.modules["kavo._dispatch"] = None  # kavo.generic now falls back to its Python one

    import numpy as np

    import kavo
    import kavo.numpy

    kind = kavo.generic.GenericFunction.__mro__[1].__name__
    if not args.python_dispatcher:
        if kind != "Dispatcher":
            sys.exit("bench_dispatch.py: kavo._dispatch is not built; build it and set PYTHONPATH")
        print(f"CPU: {cpu_model()}; Python {sys.version.split()[0]}, NumPy {np.__version__}")
        print("time per call (fastest round), its ratio to the direct call, and the difference")
    print(f"\n---- {'the Python' if args.python_dispatcher else 'the compiled'} dispatcher ({kind})")

    x = np.random.default_rng(1).uniform(-1.0, 1.0, 8)
    kavo.dct2dlt(x)  # loads the backend before timing
    best = side_by_side({"kavo.numpy.dct2dlt(x)": (kavo.numpy.dct2dlt, x),
                         "kavo.dct2dlt(x)": (kavo.dct2dlt, x)}, args.rounds, args.number)
    print_case("a float64 array of n = 8", best, "kavo.numpy.dct2dlt(x)")

    def impl(p):
        return p

    g = kavo.generic.GenericFunction("bench.g")
    g.register(Plain, impl)
    best = side_by_side({"impl(p)": (impl, Plain()), "g(p)": (g, Plain())},
                        args.rounds, args.number)
    print_case("a plain Python class: g.register(Plain, impl), def impl(p): return p", best,
               "impl(p)")
    sys.stdout.flush()

    if not args.python_dispatcher:
        subprocess.run([sys.executable, __file__, "--python-dispatcher", "--rounds",
                        str(args.rounds), "--number", str(args.number)], check=True)


if __name__ == "__main__":
    main()
