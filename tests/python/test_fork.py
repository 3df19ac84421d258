"""A process made by fork while another thread converts: the child converts on a plan cache, workspaces,
buffers and threads of its own, whatever locks its parent's threads held at the fork."""

import os
import random
import signal
import threading
import time

import numpy as np
import pytest

import kavo._convert as kc
from test_cheb2leg import assert_same_bits


def wait_or_kill(pid, seconds):
    """The child's exit status, or None if it had not ended within `seconds` (it is killed)."""
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return None
        time.sleep(0.002)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_children_forked_while_a_thread_plans_convert_and_exit():
    # Each round a thread makes the first plan of a count near 2^20 (and drops the last one from
    # the cache), and the process forks 0 to 10 ms into it; the child converts by fmm on one and
    # on two threads, which plans again, and must give the parent's bits.
    rng = np.random.default_rng(5)
    big = rng.uniform(-1, 1, (1 << 20) + 48)
    small = rng.uniform(-1, 1, (2, 5000))
    expected = kc.cheb2leg(small, method="fmm")
    pause = random.Random(5)
    outcomes = []
    for round in range(24):
        started = threading.Event()

        def plan():
            started.set()
            kc.leg2cheb(big[: (1 << 20) + 2 * round], method="fmm")

        thread = threading.Thread(target=plan)
        thread.start()
        started.wait()
        time.sleep(pause.uniform(0, 0.01))
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                assert kc._plan_cache_bytes() == 0  # the parent's plans are not the child's
                one = kc.cheb2leg(small, method="fmm", workers=1)
                two = kc.cheb2leg(small, method="fmm", workers=2)
                status = 0 if one.tobytes() == expected.tobytes() == two.tobytes() else 3
            finally:
                os._exit(status)
        outcomes.append(wait_or_kill(pid, 30))
        thread.join()
    assert outcomes == [0] * 24, "None: the child hung; 3: it gave other bits"
    assert_same_bits(kc.cheb2leg(small, method="fmm"), expected)
