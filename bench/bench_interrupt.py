#!/usr/bin/env python3
"""Times how soon a long kavo.cheb2leg / kavo.leg2cheb call ends after a SIGINT (Ctrl-C).

    python3 bench/bench_interrupt.py [--repeats R] [--quick]

Needs kavo importable (PYTHONPATH=<build>/python after a build, or an installed package) and
NumPy; run it inside tools/env. A thread sends SIGINT to the process half a second into each
call; the main thread, which runs the handler, meets KeyboardInterrupt in the call. For each
case it prints the time from the signal to the exception (median and worst of R calls), which
the package aims to keep under 0.2 s, and what the whole call would take (measured once on a
smaller piece of it and scaled).

Cases: one vector of 2^20 by "direct" (about 46 s on one core) and a batch of 4000 vectors of
65536 by "fmm" (about 6 s on one core; --quick: 1000 vectors, float32), each on 1 and 4 workers.
"""
import argparse
import os
import signal
import statistics
import threading
import time

import numpy as np

import kavo


def time_to_interrupt(call, delay=0.5):
    sent = []

    def send():
        time.sleep(delay)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=send)
    thread.start()
    try:
        call()
        ended = None
    except KeyboardInterrupt:
        ended = time.perf_counter()
    thread.join()
    if ended is None:
        raise SystemExit("the call ended before the signal: make it longer")
    return ended - sent[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    m, dtype = (1000, np.float32) if args.quick else (4000, np.float64)
    vector = rng.uniform(-1, 1, 1 << 20)
    batch = np.broadcast_to(rng.uniform(-1, 1, 1 << 16).astype(dtype), (m, 1 << 16))
    out = np.empty(batch.shape, dtype)
    kavo.leg2cheb(batch[:1], method="fmm")  # the plan, made before the clock starts
    cases = [
        ("cheb2leg direct, one vector of 2^20", lambda w: kavo.cheb2leg(vector, method="direct", workers=w),
         lambda w: 256 * _seconds(lambda: kavo.cheb2leg(vector[: 1 << 16], method="direct", workers=w))),
        (f"leg2cheb fmm, {m} x 65536 {np.dtype(dtype).name}",
         lambda w: kavo.leg2cheb(batch, method="fmm", workers=w, out=out),
         lambda w: m / 64 * _seconds(lambda: kavo.leg2cheb(batch[:64], method="fmm", workers=w, out=out[:64]))),
    ]
    print(f"{'case':44s} {'workers':>7s} {'whole call':>11s} {'SIGINT -> KeyboardInterrupt':>30s}")
    for name, call, whole in cases:
        for workers in (1, 4):
            times = [time_to_interrupt(lambda: call(workers)) for _ in range(args.repeats)]
            print(f"{name:44s} {workers:7d} {whole(workers):10.1f}s "
                  f"   median {1e3 * statistics.median(times):6.1f} ms, worst {1e3 * max(times):6.1f} ms")


def _seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
