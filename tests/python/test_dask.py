"""The Dask backend of kavo.cheb2leg and kavo.leg2cheb: lazy results with the NumPy
implementation's bits, on Dask's threaded scheduler and on a distributed cluster of processes,
its errors at call time, and its loading on first use."""

import contextlib
import socket

import numpy as np
import pytest

import kavo
from conftest import run_python

da = pytest.importorskip("dask.array")

FUNCTIONS = [kavo.cheb2leg, kavo.leg2cheb]


def data(shape, dtype, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(shape) * 100
    if np.dtype(dtype).kind == "c":
        x = x + 1j * rng.standard_normal(shape)
    return x.astype(dtype)


def assert_same_bits(result, expected):
    assert (type(result), result.dtype, result.shape) == (np.ndarray, expected.dtype,
                                                          expected.shape)
    assert result.tobytes() == expected.tobytes()


def explode(block):
    raise AssertionError("a block was computed")


# (shape, chunks, axis, dtype): chunked along the axis, across it, both, not at all; N-D; empty.
CASES = [
    ((6, 40), (6, 7), -1, np.float64),
    ((6, 40), (2, 40), 1, np.float32),
    ((40, 6), (9, 4), 0, np.complex128),
    ((40, 6), (40, 3), -2, np.complex64),
    ((5, 33), (2, 16), 1, np.int64),
    ((3, 17, 4), (2, 5, 3), 1, np.float64),
    ((4, 0), (2, 1), 1, np.float64),
    ((0, 9), (1, 4), 1, np.float32),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("shape, chunks, axis, dtype", CASES)
def test_lazy_result_has_the_numpy_bits(function, shape, chunks, axis, dtype):
    x = data(shape, dtype)
    expected = function(x, axis)
    source = da.from_array(x, chunks=chunks)
    lazy = function(source, axis)
    assert isinstance(lazy, da.Array)
    assert (lazy.dtype, lazy.shape) == (expected.dtype, expected.shape)
    along = axis % len(shape)
    # One chunk along the axis; the other axes keep theirs.
    assert lazy.chunks == tuple((n,) if i == along else source.chunks[i]
                                for i, n in enumerate(shape))
    assert_same_bits(lazy.compute(scheduler="threads"), expected)


def test_arguments_reach_the_blocks_and_nothing_runs_before_compute():
    x = data((8, 50), np.float64, seed=1)
    for function in FUNCTIONS:
        expected = function(x, 0, workers=2, method="direct")
        lazy = function(da.from_array(x, chunks=(3, 20)), 0, workers=2, method="direct")
        assert_same_bits(lazy.compute(scheduler="threads"), expected)
        with kavo.set_workers(3):
            lazy = function(da.from_array(x, chunks=(3, 20)), axis=0)
        assert_same_bits(lazy.compute(scheduler="threads"), function(x, 0))
        unready = da.ones((4, 9), chunks=2).map_blocks(explode, dtype=np.float64)
        lazy = function(unready)
        with pytest.raises(AssertionError, match="a block was computed"):
            lazy.compute(scheduler="sync")


def dask_array(x):
    return da.from_array(x, chunks=2)


# (array, keyword arguments): what the NumPy implementation refuses, with the error it gives.
REFUSED = [
    (np.array([[1, 2]], dtype=object), {}),
    (np.array([["a", "b"]]), {}),
    (np.array([1, 2], dtype="datetime64[s]"), {}),
    (np.array(3.0), {}),
    (np.ones((2, 3)), {"axis": 2}),
    (np.ones((2, 3)), {"axis": -3}),
    (np.ones((2, 3)), {"method": "nonsense"}),
    (np.ones((2, 3)), {"workers": 0}),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("x, kwargs", REFUSED)
def test_refused_at_call_time_as_numpy_refuses(function, x, kwargs):
    with pytest.raises(Exception) as numpy_error:
        function(x, **kwargs)
    # A block that were computed would fail; the error has to come from the call itself.
    with pytest.raises(type(numpy_error.value)) as dask_error:
        function(dask_array(x).map_blocks(explode, dtype=x.dtype), **kwargs)
    assert str(dask_error.value) == str(numpy_error.value)


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("out", [np.ones((2, 3)), "dask"])
def test_out_is_refused(function, out):
    x = dask_array(np.ones((2, 3)))
    out = x if isinstance(out, str) else out
    message = (f"^kavo.{function.__name__}\\(\\) does not take out= with a Dask array: "
               "Dask arrays are immutable")
    with pytest.raises(TypeError, match=message):
        function(x, out=out)


def test_backend_loads_on_first_call_and_import_kavo_needs_no_dask():
    out = run_python("""
        import sys
        sys.modules["dask"] = None  # any import of Dask now fails
        import kavo
        print(sorted(name for name, module in sys.modules.items()
                     if module is not None and name.partition(".")[0] in ("kavo", "dask")))
        del sys.modules["dask"]
        import dask.array as da
        x = da.ones((4, 6), chunks=3)
        assert "kavo._dask" not in sys.modules
        y = kavo.leg2cheb(x)
        print("kavo._dask" in sys.modules, type(y).__name__)
        print(kavo.cheb2leg(x).compute().tobytes() == kavo.cheb2leg(x.compute()).tobytes())
    """).stdout
    assert out.splitlines() == [
        "['kavo', 'kavo._dispatch', 'kavo.generic']",
        "True Array",
        "True",
    ]


# On a distributed cluster of two worker processes, which import kavo as this process does.


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    # The scheduler serves HTTP with or without its dashboard, on port 8787 unless told another,
    # and warns when that port is taken. It is held here while the cluster starts, where it is
    # free, so that a cluster that would take it fails; the system picks every port.
    with socket.socket() as taken:
        with contextlib.suppress(OSError):  # held by another process already: just as good
            taken.bind(("127.0.0.1", 8787))
            taken.listen()
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_port=0,
            dashboard_address="127.0.0.1:0", scheduler_kwargs={"dashboard": False},
        )
    with cluster, distributed.Client(cluster) as client:
        yield client


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_distributed_cluster_gives_the_numpy_bits(client, function):
    x = data((12, 70), np.float64, seed=2)
    y = data((70, 5), np.complex64, seed=3)
    lazy = [function(da.from_array(x, chunks=(4, 30))),
            function(da.from_array(y, chunks=(20, 2)), axis=0)]
    results = client.compute(lazy, sync=True)
    assert_same_bits(results[0], function(x))
    assert_same_bits(results[1], function(y, axis=0))
