"""The plan cache of method="fmm": kavo.set_plan_cache_limit and get_plan_cache_limit, and a
plan larger than the limit kept while it is the one in use."""

import concurrent.futures
import os

import numpy as np
import pytest

import kavo
import kavo._convert as kc
from conftest import run_python
from test_cheb2leg import assert_same_bits


@pytest.fixture
def limit():
    """Restores the limit, and drops the plans kept, after the test."""
    before = kavo.get_plan_cache_limit()
    yield before
    kavo.set_plan_cache_limit(0)
    kavo.set_plan_cache_limit(before)


def test_a_plan_larger_than_the_limit_is_made_once(limit):
    # The plan of 2^21 takes about 236 MB, more than a limit of 128 MiB.
    kavo.set_plan_cache_limit(128 << 20)
    x = np.random.default_rng(21).uniform(-1, 1, 1 << 21)
    first = kc.cheb2leg(x, method="fmm")
    made = kc._plans_made()
    assert kc._plan_cache_bytes() > 128 << 20
    assert_same_bits(kc.cheb2leg(x, method="fmm"), first)
    assert kc._plans_made() == made
    # Another count's plan takes its place; a limit of 0 keeps none.
    kc.cheb2leg(x[:4096], method="fmm")
    assert 0 < kc._plan_cache_bytes() < 1 << 20
    kavo.set_plan_cache_limit(0)
    assert kc._plan_cache_bytes() == 0
    kc.cheb2leg(x[:4096], method="fmm")
    kc.cheb2leg(x[:4096], method="fmm")
    assert kc._plans_made() == made + 3 and kc._plan_cache_bytes() == 0


def test_the_limit_round_trips_and_loads_nothing_at_import():
    out = run_python("""
        import sys
        import kavo
        assert {"set_plan_cache_limit", "get_plan_cache_limit"} <= set(dir(kavo)) & set(kavo.__all__)
        assert kavo.set_plan_cache_limit.__module__ == "kavo._plans"
        assert "kavo._convert" not in sys.modules and "numpy" not in sys.modules
        import numpy as np
        print(kavo.get_plan_cache_limit())
        print(kavo.set_plan_cache_limit(np.int64(1000)), kavo.get_plan_cache_limit())
        print(kavo.set_plan_cache_limit(2**70), kavo.get_plan_cache_limit() == 2**64 - 1)
        print(kavo.set_plan_cache_limit(0), kavo.get_plan_cache_limit())
        print(kavo.set_plan_cache_limit is kavo._plans.set_plan_cache_limit)
    """).stdout.splitlines()
    assert out == [str(256 << 20), f"{256 << 20} 1000", "1000 True", f"{2**64 - 1} 0", "True"]


@pytest.mark.parametrize("value, error, message", [
    (-1, ValueError, "bytes must not be negative, not -1"),
    (-2**70, ValueError, "bytes must not be negative"),
    (1.5, TypeError, "bytes must be an integer, not float"),
    ("256", TypeError, "bytes must be an integer, not str"),
    (None, TypeError, "bytes must be an integer, not NoneType"),
])
def test_a_bad_limit_is_refused_and_changes_nothing(limit, value, error, message):
    with pytest.raises(error, match=r"^kavo\.set_plan_cache_limit\(\): " + message):
        kavo.set_plan_cache_limit(value)
    assert kavo.get_plan_cache_limit() == limit



def test_a_thread_that_uses_its_last_plan_again_keeps_it_the_most_recently_used(limit):
    # A thread takes the plan it used last without the cache's lock only while no lookup has
    # changed the cache since; otherwise its call moves the plan to the front, as every lookup
    # does. Room for two plans: A on a worker thread, B here, A on the worker again, then C here
    # drops B, the least recently used, and keeps A.
    x = np.random.default_rng(3).uniform(-1, 1, 5002)
    a, b, c = x[:5000], x[:5001], x
    kavo.set_plan_cache_limit(0)
    kavo.set_plan_cache_limit(limit)
    kc.cheb2leg(a, method="fmm")
    kavo.set_plan_cache_limit(int(2.5 * kc._plan_cache_bytes()))
    with concurrent.futures.ThreadPoolExecutor(1) as worker:
        expected = worker.submit(kc.cheb2leg, a, method="fmm").result()
        kc.cheb2leg(b, method="fmm")
        assert_same_bits(worker.submit(kc.cheb2leg, a, method="fmm").result(), expected)
        made = kc._plans_made()
        kc.cheb2leg(c, method="fmm")
        assert_same_bits(worker.submit(kc.cheb2leg, a, method="fmm").result(), expected)
        assert kc._plans_made() == made + 1  # C made; A kept
    kc.cheb2leg(b, method="fmm")
    assert kc._plans_made() == made + 2  # B was dropped


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_a_child_made_by_fork_plans_anew_the_count_its_parent_used_last(limit):
    x = np.random.default_rng(4).uniform(-1, 1, 3000)
    expected = kc.leg2cheb(x, method="fmm")
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            made = kc._plans_made()
            same = kc.leg2cheb(x, method="fmm").tobytes() == expected.tobytes()
            status = 0 if same and kc._plans_made() == made + 1 and kc._plan_cache_bytes() > 0 else 2
        finally:
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "2: the child took its parent's plan, or gave other bits"
