"""kavo.config() and kavo.show_config(), and kavo's pool under threadpoolctl."""

import json
import os
import textwrap

import pytest

import kavo
from conftest import run_python
from kavo import _config, _convert

# Every entry of config(), by its path of keys, and the types its value may have.
SCHEMA = {
    ("version",): str,
    ("processor", "model"): (str, type(None)),
    ("processor", "machine"): str,
    ("processor", "instruction_sets"): (list, type(None)),
    ("kernels", "path"): str,
    ("kernels", "why"): str,
    ("kernels", "paths"): list,
    ("fmm_steps", "path"): str,
    ("fmm_steps", "why"): str,
    ("KAVO_KERNEL_TARGET",): (str, type(None)),
    ("auto_fmm_from", "cheb2leg"): int,
    ("auto_fmm_from", "leg2cheb"): int,
    ("auto_fmm_from", "convert"): int,
    ("threads", "started"): int,
    ("threads", "cpus"): int,
    ("threads", "limit"): (int, type(None)),
    ("threads", "most_per_call"): int,
    ("threads", "default_workers"): int,
    ("plan_cache", "limit_bytes"): int,
    ("plan_cache", "bytes"): int,
}


def leaves(tree, path=()):
    """{path of keys: value} for every value of a nested dict that is no dict."""
    if not isinstance(tree, dict):
        return {path: tree}
    return {p: v for key, sub in tree.items() for p, v in leaves(sub, (*path, key)).items()}


@pytest.fixture
def thread_limit():
    """Sets the pool's limit for one test, and lifts it afterwards."""
    yield _convert._set_thread_limit
    _convert._set_thread_limit(0)


def test_config_has_every_key_with_plain_values_that_say_what_runs(thread_limit):
    thread_limit(2)
    with kavo.set_workers(3):
        c = kavo.config()
    found = leaves(c)
    assert found.keys() == SCHEMA.keys()
    for path, kinds in SCHEMA.items():
        assert isinstance(found[path], kinds), (path, found[path])
    assert json.loads(json.dumps(c)) == c
    assert c["version"] == kavo.__version__
    assert (c["kernels"]["path"], c["fmm_steps"]["path"]) == (_convert._kernel_target(), _convert._fmm_target())
    assert c["kernels"]["path"] in c["kernels"]["paths"]
    assert c["auto_fmm_from"] == _convert._fmm_from()
    assert c["threads"] == {"started": _convert._pool_threads(), "cpus": os.process_cpu_count(), "limit": 2,
                            "most_per_call": min(2, os.process_cpu_count()),
                            "default_workers": min(3, os.process_cpu_count())}  # set_workers clamps
    assert c["plan_cache"]["bytes"] <= c["plan_cache"]["limit_bytes"]
    thread_limit(0)
    assert kavo.config()["threads"]["limit"] is None


def test_the_plan_cache_counts_a_new_plan():
    import numpy as np

    before = kavo.config()["plan_cache"]["bytes"]
    kavo.cheb2leg(np.ones(4000 + 17), method="fmm")  # a length no other test plans for
    assert kavo.config()["plan_cache"]["bytes"] > before


@pytest.mark.parametrize("limit", [0, 2])
def test_show_config_prints_every_subject(capsys, thread_limit, limit):
    thread_limit(limit)
    kavo.show_config()
    out = capsys.readouterr().out
    lines = dict(line.split(":", 1) for line in out.splitlines()[1:])
    c = kavo.config()
    assert out.splitlines()[0] == f"kavo {kavo.__version__}"
    assert list(lines) == ["processor", "instruction sets", "kernel path", "multipole path", 'method="auto"',
                           "threads", "default workers", "fmm plan cache"]
    assert c["processor"]["machine"] in lines["processor"]
    assert lines["kernel path"].split()[:1] == [c["kernels"]["path"] + ":"]
    assert c["kernels"]["why"] in lines["kernel path"]
    assert lines["multipole path"].strip() == f"{c['fmm_steps']['path']}: {c['fmm_steps']['why']}"
    assert f"n = {c['auto_fmm_from']['cheb2leg']} (cheb2leg)" in lines['method="auto"']
    assert f"n = {c['auto_fmm_from']['convert']} (convert, where" in lines['method="auto"']
    assert f"at most {c['threads']['most_per_call']} per call" in lines["threads"]
    assert ("threadpoolctl limit" in lines["threads"]) == (limit != 0)


# /proc/cpuinfo as x86-64 and AArch64 Linux write it, and a file with neither field.
CPUINFO = [
    ("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) Gold\nflags\t\t: fpu sse sse2 avx fma avx2 avx512f avx512bw\n\n"
     "processor\t: 1\nmodel name\t: another\nflags\t\t: fpu\n",
     "Intel(R) Xeon(R) Gold", ["sse2", "avx", "avx2", "fma", "avx512f"]),
    ("processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm crc32\nCPU implementer\t: 0x41\n",
     None, ["asimd"]),
    ("processor\t: 0\n", None, []),
]


@pytest.mark.parametrize("text, model, sets", CPUINFO)
def test_processor_from_cpuinfo(text, model, sets):
    assert _config.processor(text) == (model, sets)


def best_path():
    return [name for name in _config.KERNEL_PATHS if _convert._kernel_target_supported(name)][-1]


# KAVO_KERNEL_TARGET (None: unset), the kernels' path and the steps' path it gives ("best": the
# best this processor runs), and what the reason given for both says.
TARGETS = [
    (None, "best", "best", "the best this processor runs"),
    ("reference", "reference", "portable", "forced by KAVO_KERNEL_TARGET=reference"),
    ("portable", "portable", "portable", "forced by KAVO_KERNEL_TARGET=portable"),
    ("no-such-path", "best", "best", "KAVO_KERNEL_TARGET=no-such-path names no path it runs"),
]


@pytest.mark.parametrize("wanted, kernels, steps, why", TARGETS)
def test_paths_and_why_they_are_taken(wanted, kernels, steps, why):
    best = best_path()
    if wanted == "portable" and best == "portable":
        pytest.skip("the portable path is the best this processor runs")
    best_steps = "portable" if best == "reference" else best
    env = "" if wanted is None else f"os.environ['KAVO_KERNEL_TARGET'] = {wanted!r}"
    out = run_python(f"""
        import json, os
        os.environ.pop("KAVO_KERNEL_TARGET", None)
        {env}
        import kavo
        c = kavo.config()
        print(json.dumps([c["kernels"], c["fmm_steps"], c["KAVO_KERNEL_TARGET"]]))
    """).stdout
    found_kernels, found_steps, found_wanted = json.loads(out)
    assert found_kernels["path"] == (best if kernels == "best" else kernels)
    assert found_steps["path"] == (best_steps if steps == "best" else steps)
    assert why in found_kernels["why"]
    if wanted != "reference" or best_steps != "portable":
        assert why in found_steps["why"]
    assert found_wanted == wanted


# ---- threadpoolctl ---------------------------------------------------------------------------

threadpoolctl_missing = pytest.mark.skipif(
    __import__("importlib.util").util.find_spec("threadpoolctl") is None, reason="threadpoolctl is not installed")

# What threadpoolctl lists for kavo, printed by a fresh interpreter.
LISTED = """
    import json, os
    info = [i for i in threadpoolctl.threadpool_info() if i["internal_api"] == "kavo"]
    print(json.dumps(info))
    print(json.dumps([os.path.realpath(kavo._convert.__file__), os.process_cpu_count()]))
"""

# Two orders of the imports; each finds kavo's pool listed once. A look-up of threadpoolctl that
# loads nothing comes first in the second.
ORDERS = {
    "threadpoolctl first": """
        import threadpoolctl, numpy, kavo
        kavo.cheb2leg(numpy.ones(8))
    """,
    "kavo first": """
        import sys, numpy, kavo
        kavo.cheb2leg(numpy.ones(8))
        assert "threadpoolctl" not in sys.modules, "a conversion imported threadpoolctl"
        import importlib.util
        assert importlib.util.find_spec("threadpoolctl") is not None
        import threadpoolctl
    """,
}


@threadpoolctl_missing
@pytest.mark.parametrize("order", ORDERS)
def test_threadpoolctl_lists_kavos_pool_once(order):
    out = run_python(textwrap.dedent(ORDERS[order]) + textwrap.dedent(LISTED)).stdout.splitlines()
    info, (filepath, cpus) = json.loads(out[0]), json.loads(out[1])
    assert info == [{"user_api": "kavo", "internal_api": "kavo", "num_threads": cpus,
                     "prefix": os.path.basename(filepath), "filepath": filepath,
                     "version": kavo.__version__}]


# threadpool_limits(...) around conversions with workers=4: the limit that kavo's pool shows
# inside the block (0: none), and the threads started by the end of the block. Run in this
# order in one fresh interpreter, where the pool only grows: each line may start only the
# threads its limit allows. Bits are compared to one thread's.
LIMITS = [
    ("1", 1, 0),
    ("1, user_api='kavo'", 1, 0),
    ("{'kavo': 2}", 2, 1),
    ("2", 2, 1),
    ("1, user_api='blas'", 0, 3),
    ("CPUS", 0, 3),
]


@threadpoolctl_missing
def test_threadpool_limits_caps_the_threads_of_every_conversion():
    cpus = os.process_cpu_count()
    if cpus < 4:
        pytest.skip("fewer than 4 CPUs: workers=4 asks for fewer threads")
    out = run_python(f"""
        import os, numpy as np, kavo
        from threadpoolctl import threadpool_limits, threadpool_info
        from kavo import _convert
        CPUS = os.process_cpu_count()
        tasks = lambda: len(os.listdir("/proc/self/task"))
        c = np.random.default_rng(0).standard_normal((64, 1024))
        long = np.random.default_rng(1).standard_normal(1 << 16)
        expected = [kavo.cheb2leg(c, method="direct", workers=1), kavo.cheb2leg(long, method="fmm", workers=1)]
        before = tasks()
        assert _convert._pool_threads() == 0
        for limits in {[limits for limits, _, _ in LIMITS]!r}:
            with eval("threadpool_limits(" + limits + ")"):
                limit = _convert._thread_limit()
                got = [kavo.cheb2leg(c, method="direct", workers=4), kavo.cheb2leg(long, method="fmm", workers=4)]
            assert all(np.array_equal(g, e) for g, e in zip(got, expected)), limits
            assert _convert._thread_limit() == 0, limits
            kavo_info, = [i for i in threadpool_info() if i["user_api"] == "kavo"]
            assert kavo_info["num_threads"] == CPUS
            print(limit, _convert._pool_threads(), tasks() - before)
    """).stdout
    found = [tuple(map(int, line.split())) for line in out.splitlines()]
    assert found == [(limit, started, started) for _, limit, started in LIMITS]
