"""Signals during a long conversion: a SIGINT half a second into a call that would run for many
seconds more ends it with KeyboardInterrupt (or whatever the handler raises), long before its end,
with the input untouched and the process fit for the next call; a handler that returns lets the
call go on; a call on another thread than the main one, where no handlers run, goes on to its end.

Each case runs in a fresh interpreter, where the signal goes to the process and the main thread
runs the handler. The time from the signal to the exception is printed (pytest -s shows it); the
tests assert no times, only that the output was not all written, which the call would have done
had it run to its end."""

import json
import textwrap

import pytest

from conftest import run_python

PRELUDE = textwrap.dedent("""
    import json, os, signal, threading, time
    import numpy as np
    import kavo._convert as kc

    def signal_after(seconds, signum=signal.SIGINT):
        # A thread sends the signal; the main thread runs its handler.
        sent = []
        def send():
            time.sleep(seconds)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signum)
        threading.Thread(target=send, daemon=True).start()
        return sent

    def interrupted(call, seconds=0.5):
        sent = signal_after(seconds)
        start = time.perf_counter()
        try:
            call()
            raised = None
        except BaseException as e:
            raised = type(e).__name__
        end = time.perf_counter()
        return {"raised": raised, "after_signal": end - sent[0] if sent else None, "in": end - start}

    small = np.random.default_rng(3).uniform(-1, 1, (64, 1024))
    before = {(f, m): getattr(kc, f)(small, method=m).tobytes()
              for f in ("cheb2leg", "leg2cheb") for m in ("direct", "fmm")}

    def next_calls_right(workers):
        return all(getattr(kc, f)(small, method=m, workers=workers).tobytes() == b
                   for (f, m), b in before.items())
""")

# (name, method, shape, dtype): each would take at least several seconds on four threads (the
# direct one about 46 s on one core).
LONG_CALLS = {
    "direct, one vector of 2^20": ("cheb2leg", "direct", (1 << 20,), "float64"),
    "fmm, a batch of 4000 x 65536": ("leg2cheb", "fmm", (4000, 1 << 16), "float32"),
}


@pytest.mark.parametrize("workers", [1, 4])
@pytest.mark.parametrize("case", LONG_CALLS)
def test_sigint_ends_a_long_call_soon_and_the_next_call_works(case, workers):
    name, method, shape, dtype = LONG_CALLS[case]
    out = run_python(PRELUDE + textwrap.dedent(f"""
        # One random row, as every row of the batch (a view, which takes no memory).
        row = np.random.default_rng(1).uniform(-1, 1, {shape[-1]}).astype("{dtype}")
        kept = row.tobytes()
        x = np.broadcast_to(row, {shape})
        out = np.full({shape}, np.nan, "{dtype}")
        result = interrupted(lambda: kc.{name}(x, method="{method}", workers={workers}, out=out))
        result["input_untouched"] = row.tobytes() == kept
        result["out_not_all_written"] = bool(np.isnan(out).any())
        result["next_calls_right"] = next_calls_right({workers})
        print(json.dumps(result))
    """)).stdout
    result = json.loads(out.splitlines()[-1])
    print(f"{case}, workers={workers}: {result['raised']} {1e3 * result['after_signal']:.0f} ms after SIGINT")
    assert result == {**result, "raised": "KeyboardInterrupt", "input_untouched": True,
                      "out_not_all_written": True, "next_calls_right": True}


def test_what_a_handler_does_is_what_the_call_does():
    # One vector of 2^17 by direct on one thread: about 0.7 s; the signals come 0.1 s in.
    out = run_python(PRELUDE + textwrap.dedent("""
        x = np.random.default_rng(2).uniform(-1, 1, 1 << 17)
        expected = kc.cheb2leg(x, method="direct", workers=4)
        results = {}

        # A handler that raises: its exception ends the call.
        def stop(signum, frame):
            raise RuntimeError("stopped by the handler")
        signal.signal(signal.SIGUSR1, stop)
        out = np.full_like(x, np.nan)
        sent = signal_after(0.1, signal.SIGUSR1)
        try:
            kc.cheb2leg(x, method="direct", workers=1, out=out)
            results["raising"] = None
        except RuntimeError as e:
            results["raising"] = [str(e), bool(np.isnan(out).any())]

        # A handler that returns: the call goes on, to the bits it gives anyway.
        ran = []
        signal.signal(signal.SIGUSR1, lambda signum, frame: ran.append(time.perf_counter()))
        sent = signal_after(0.1, signal.SIGUSR1)
        y = kc.cheb2leg(x, method="direct", workers=1)
        ended = time.perf_counter()
        results["returning"] = [y.tobytes() == expected.tobytes(), len(ran) == 1 and ran[0] < ended]

        # A call on another thread, while the main thread gets a SIGINT: it goes on to its end.
        got = []
        thread = threading.Thread(target=lambda: got.append(kc.cheb2leg(x, method="direct", workers=1)))
        thread.start()
        sent = signal_after(0.1)
        interrupted = False
        while thread.is_alive():
            try:
                thread.join(0.01)
            except KeyboardInterrupt:
                interrupted = True
        results["thread"] = [interrupted, got[0].tobytes() == expected.tobytes()]
        results["next_calls_right"] = next_calls_right(2)
        print(json.dumps(results))
    """)).stdout
    assert json.loads(out.splitlines()[-1]) == {
        "raising": ["stopped by the handler", True], "returning": [True, True], "thread": [True, True],
        "next_calls_right": True}
