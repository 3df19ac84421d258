"""kavo.cheb2leg and kavo.leg2cheb with method="direct": every slice bit for bit against the 1-d
conversions of kavo.numpy, over shapes, axes, dtypes, layouts and worker counts; out=; the
errors; threads and the interpreter lock; set_workers; lists and the generic dispatch. The
methods "fmm" and "auto" are tested in test_fmm_method.py."""

import asyncio
import concurrent.futures
import functools
import inspect
import os
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

import kavo
import kavo._convert
import kavo.numpy as kn
from conftest import assert_other_threads_run_during, run_python

pytestmark = pytest.mark.paths

FUNCTIONS = {"cheb2leg": kavo._convert.cheb2leg, "leg2cheb": kavo._convert.leg2cheb}
EXACT = {name: functools.partial(function, method="direct") for name, function in FUNCTIONS.items()}


def slice_reference(name, v):
    """The contract for one float64 slice: cheb2leg(c) = dct2dlt(b) with b_0 = c_0 and
    b_k = c_k * 0.5; leg2cheb(a) = dlt2dct(a) with entries 1, 2, ... multiplied by 2.0."""
    v = np.array(v, dtype=np.float64)
    if name == "cheb2leg":
        v[1:] *= 0.5
        return kn.dct2dlt(v)
    r = kn.dlt2dct(v)
    r[1:] *= 2.0
    return r


def reference(name, x, axis=-1):
    """The expected result for any array x: each slice along axis in float64, real and
    imaginary parts apart, rounded once to the result's dtype."""
    x = np.asarray(x)
    result = np.float64 if x.dtype.kind in "biu" else x.dtype.type  # in native byte order
    wide = x.astype(np.complex128 if x.dtype.kind == "c" else np.float64)
    moved = np.moveaxis(wide, axis, -1)
    out = np.empty(moved.shape, wide.dtype)
    for index in np.ndindex(moved.shape[:-1]):
        if wide.dtype.kind == "c":
            out[index] = slice_reference(name, moved[index].real) + 1j * slice_reference(name, moved[index].imag)
        else:
            out[index] = slice_reference(name, moved[index])
    return np.moveaxis(out, -1, axis).astype(result)


def assert_same_bits(actual, expected):
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    a = np.ascontiguousarray(actual).view(np.uint8)
    e = np.ascontiguousarray(expected).view(np.uint8)
    if not np.array_equal(a, e):
        diff = np.flatnonzero(np.ascontiguousarray(actual).ravel().view(f"u{actual.itemsize}")
                              != np.ascontiguousarray(expected).ravel().view(f"u{actual.itemsize}"))
        pytest.fail(f"{diff.size} elements differ, first at flat index {diff[0]}: "
                    f"{actual.ravel()[diff[0]]!r} != {expected.ravel()[diff[0]]!r}")


def data(shape, seed=0, dtype=np.float64):
    """Seeded values of mixed sign and magnitude with zeros of both signs."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(shape) * 2.0 ** rng.integers(-6, 7, shape)
    x[rng.random(shape) < 0.05] = 0.0
    x[rng.random(shape) < 0.05] = -0.0
    if np.dtype(dtype).kind == "c":
        x = x + 1j * data(shape, seed + 1)
    return x.astype(dtype)


def unaligned(x):
    """A copy of x whose data starts one byte past an aligned address."""
    buffer = bytearray(x.nbytes + 1)
    y = np.frombuffer(buffer, x.dtype, x.size, 1).reshape(x.shape)
    y[...] = x
    return y


def read_only(x):
    x = x.copy()
    x.flags.writeable = False
    return x


LAYOUTS = {
    "contiguous": lambda x: x,
    "fortran": np.asfortranarray,
    "reversed": lambda x: np.ascontiguousarray(x[..., ::-1])[..., ::-1],
    "strided": lambda x: np.repeat(x, 2, axis=-1)[..., ::2],
    "big-endian": lambda x: x.astype(x.dtype.newbyteorder(">")),
    "unaligned": unaligned,
    "read-only": read_only,
}

# (shape, axis, dtype, layout, workers): every strategy of the engine is met (one vector or a
# batch on one thread; batches across threads; the rows of a few vectors, or of one, shared).
CASES = [
    ((0,), -1, "f8", "contiguous", None),
    ((1,), 0, "f8", "contiguous", None),
    ((2,), -1, "f8", "big-endian", None),
    ((8,), -1, "f8", "unaligned", None),
    ((17, 41), -1, "f8", "unaligned", None),
    ((300,), 0, "f8", "reversed", None),
    ((3, 0), 0, "f8", "contiguous", None),
    ((3, 0), 1, "f8", "contiguous", None),
    ((4, 5), 0, "f8", "fortran", None),
    ((4, 5), -2, "f8", "strided", None),
    ((3, 4, 65), 1, "f8", "contiguous", None),
    ((3, 4, 65), 2, "f8", "strided", 2),
    ((2, 3, 4, 5), 2, "f8", "read-only", None),
    ((7, 33), -1, "f4", "contiguous", None),
    ((7, 33), 0, "f4", "big-endian", None),
    ((6, 20), 1, "f2", "contiguous", None),
    ((5, 17), 1, "c16", "contiguous", None),
    ((5, 17), 0, "c8", "strided", None),
    ((5, 17), 1, "c16", "big-endian", None),
    ((4, 9), 1, "i8", "contiguous", None),
    ((4, 9), 0, "u1", "fortran", None),
    ((4, 9), 1, "?", "contiguous", None),
    ((2500,), -1, "f8", "contiguous", 3),
    ((2500,), -1, "f8", "strided", 8),
    ((5, 1500), 1, "f8", "contiguous", 4),
    ((1500, 6), 0, "c16", "fortran", 2),
    ((64, 700), 1, "f8", "contiguous", 3),
    ((700, 40), 0, "f4", "contiguous", 8),
    ((3, 1000, 30), 1, "f8", "strided", -1),
]


@pytest.mark.parametrize("shape, axis, dtype, layout, workers", CASES)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_slice_has_the_bits_of_the_one_dimensional_conversion(name, shape, axis, dtype, layout, workers):
    x = data(shape, seed=len(shape) * 100 + shape[-1], dtype=np.complex128 if dtype.startswith("c") else np.float64)
    if np.dtype(dtype).kind in "biu":
        x = (x * 10).astype(dtype)
    x = LAYOUTS[layout](x.astype(dtype))
    before = x.copy()
    result = EXACT[name](x, axis, workers=workers)
    assert_same_bits(result, reference(name, x, axis))
    assert_same_bits(x, before)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_results_do_not_depend_on_the_number_of_workers(name):
    for shape, axis in [((12000,), 0), ((3, 4000), 1), ((600, 48), 0)]:
        x = data(shape, seed=shape[0])
        first = EXACT[name](x, axis, workers=1)
        assert_same_bits(first, reference(name, x, axis))
        for workers in (2, 3, 5, 8, 16, -1):
            assert_same_bits(EXACT[name](x, axis, workers=workers), first)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_special_values_and_subnormals_follow_the_contract(name):
    tiny = np.nextafter(0.0, 1.0)
    # 3 * tiny * 0.5 rounds to even: the contract is the float64 multiplication.
    assert np.float64(3 * tiny) * 0.5 == 2 * tiny
    finite = [-0.0, 0.0, 3 * tiny, -5 * tiny, 7 * tiny, 2.5, -1.5]
    # NaNs of one kind at a time (the default NaN that inf - inf makes, or NumPy's nan), since
    # the NaN that a sum of two different NaNs returns depends on the order of its operands.
    for special in ([np.inf, -np.inf, 1e308, -1e308], [np.nan]):
        x = np.tile(np.array(special + finite), (3, 3))
        assert_same_bits(EXACT[name](x), reference(name, x))


def test_float16_and_float32_are_rounded_once_from_float64():
    x = data((4, 40), seed=3)
    wide = reference("cheb2leg", x)
    single = EXACT["cheb2leg"](x.astype(np.float32))
    assert_same_bits(single, reference("cheb2leg", x.astype(np.float32).astype(np.float64)).astype(np.float32))
    half = EXACT["cheb2leg"](x.astype(np.float16))
    exact = reference("cheb2leg", x.astype(np.float16).astype(np.float64))
    # NumPy's float64 -> float16 cast, which the result takes, rounds like struct's "e" format.
    rounded = [struct.unpack("<e", struct.pack("<e", v))[0] for v in exact.ravel()]
    assert_same_bits(half, np.array(rounded, np.float16).reshape(half.shape))
    assert wide.dtype == np.float64


class TestOut:
    @pytest.mark.parametrize("name", FUNCTIONS)
    @pytest.mark.parametrize("dtype, axis", [("f8", -1), ("f8", 0), ("f4", 1), ("c16", 0), ("c8", -1), ("f2", 1)])
    def test_in_place(self, name, dtype, axis):
        x = data((9, 70), seed=5, dtype=np.complex128 if dtype.startswith("c") else np.float64).astype(dtype)
        expected = reference(name, x, axis)
        assert EXACT[name](x, axis, out=x) is x
        assert_same_bits(x, expected)

    @pytest.mark.parametrize("name", FUNCTIONS)
    def test_in_place_on_threads(self, name):
        x = data((64, 900), seed=6)
        expected = reference(name, x)
        EXACT[name](x, out=x, workers=4)
        assert_same_bits(x, expected)

    @pytest.mark.parametrize("name", FUNCTIONS)
    @pytest.mark.parametrize(
        "views",
        [
            lambda buf: (buf[:-3], buf[3:]),  # shifted along the axis
            lambda buf: (buf[3:], buf[:-3]),
            lambda buf: (buf[:400].reshape(20, 20), buf[:400].reshape(20, 20).T),  # transposed
            lambda buf: (buf[:400].reshape(20, 20)[:, :10], buf[:400].reshape(20, 20)[:, 5:15]),
        ],
        ids=["ahead", "behind", "transposed", "columns"],
    )
    def test_overlapping_the_input(self, name, views):
        buf = data((600,), seed=7)
        x, out = views(buf)
        expected = reference(name, x.copy())
        assert EXACT[name](x, out=out) is out
        assert_same_bits(out, expected)

    @pytest.mark.parametrize("name", FUNCTIONS)
    def test_strided_byte_swapped_and_interleaved(self, name):
        x = data((6, 50), seed=8)
        expected = reference(name, x)
        strided = np.zeros((6, 100))[:, ::2]
        EXACT[name](x, out=strided)
        assert_same_bits(strided, expected)
        swapped = np.zeros((6, 50), ">f8")
        EXACT[name](x, out=swapped)
        assert_same_bits(swapped.astype("<f8"), expected)
        # Elements apart, though no stride clears the reach of the other: offsets 0, 16, 32 in
        # the first vector, 24, 40, 56 in the second.
        interleaved = np.lib.stride_tricks.as_strided(np.zeros(8), (2, 3), (24, 16), writeable=True)
        EXACT[name](x[:2, :3], out=interleaved)
        assert_same_bits(interleaved, reference(name, x[:2, :3]))

    # Outs whose elements share memory: each would get a result of its own.
    @pytest.mark.parametrize("name", FUNCTIONS)
    @pytest.mark.parametrize("shape, strides, dtype", [
        ((6, 50), (0, 8), "f8"),      # every row the same memory
        ((6, 50), (8, 0), "f8"),      # every vector one element
        ((6, 50), (8, 8), "f8"),      # rows shifted by one element
        ((6, 50), (400, 4), "f8"),    # elements half over each other
        ((3, 4), (24, 16), "f8"),     # two steps of 24 are three of 16
        ((6, 50), (0, 16), "c16"),
        ((6, 50), (0, 2), "f2"),
    ], ids=["rows", "vectors", "shifted", "halves", "crossed", "complex", "float16"])
    def test_overlapping_elements_are_refused(self, name, shape, strides, dtype):
        x = data(shape, seed=9).astype(dtype)
        memory = np.full(1000, 7.0).view(dtype)
        out = np.lib.stride_tricks.as_strided(memory, shape, strides, writeable=True)
        with pytest.raises(ValueError, match=rf"^kavo\.{name}\(\): out has overlapping elements \(a stride of 0 "
                                             r"or an overlapping view\); pass an array whose elements are apart$"):
            EXACT[name](x, out=out)
        assert (memory == np.full(1000, 7.0).view(dtype)).all()


def messages():
    cpus = os.process_cpu_count()
    f8 = np.zeros(4)
    return [
        (dict(x=np.float64(1.0)), ValueError, "kavo.{}(): needs an array of at least one dimension, not a 0-d array"),
        (dict(x=np.array(2.0)), ValueError, "kavo.{}(): needs an array of at least one dimension, not a 0-d array"),
        (dict(x=[None, 1.0]), TypeError, "kavo.{}(): takes arrays of numbers (bool, integer, float16, float32, "
                                         "float64, complex64 or complex128), not of dtype object"),
        (dict(x=np.array(["2020-01-01"], "M8[D]")), TypeError, "not of dtype datetime64[D]"),
        (dict(x=np.array(["ab"])), TypeError, "not of dtype <U2"),
        (dict(x=np.zeros(3, np.longdouble)), TypeError,
         "kavo.{}(): computes in float64 and would lose the precision of dtype float128; convert the array "
         "with .astype(numpy.float64) (or numpy.complex128) to accept that"),
        (dict(x=np.zeros((2, 3)), axis=2), np.exceptions.AxisError, "axis 2 is out of bounds for array of dimension 2"),
        (dict(x=np.zeros((2, 3)), axis=-3), np.exceptions.AxisError,
         "axis -3 is out of bounds for array of dimension 2"),
        (dict(x=f8, axis=2**70), np.exceptions.AxisError, f"axis {2**70} is out of bounds for array of dimension 1"),
        (dict(x=f8, axis=1.0), TypeError, "'float' object cannot be interpreted as an integer"),
        (dict(x=f8, out=np.zeros(3)), ValueError, "kavo.{}(): out has shape (3,), the result has shape (4,)"),
        (dict(x=f8, out=np.zeros(4, np.float32)), TypeError,
         "kavo.{}(): out has dtype float32, the result has dtype float64"),
        (dict(x=f8.astype(np.float32), out=f8), TypeError,
         "kavo.{}(): out has dtype float64, the result has dtype float32"),
        (dict(x=[1, 2], out=np.zeros(2, int)), TypeError,
         "kavo.{}(): out has dtype int64, the result has dtype float64"),
        (dict(x=f8, out=[0.0] * 4), TypeError, "kavo.{}(): out must be a NumPy array, not list"),
        (dict(x=f8, out=read_only(f8)), ValueError, "kavo.{}(): out is read-only"),
        (dict(x=f8, workers=0), ValueError, "kavo.{}(): workers must not be zero"),
        (dict(x=f8, workers=-cpus - 1), ValueError,
         f"kavo.{{}}(): workers value out of range; got {-cpus - 1}, must not be less than {-cpus}"),
        (dict(x=f8, workers=1.5), TypeError, "kavo.{}(): workers must be an integer or None, not float"),
        (dict(x=f8, method="fast"), ValueError,
         "kavo.{}(): unknown method 'fast'; the known methods are 'auto', 'direct', 'fmm'"),
        # The O(n^2) method is bit-reproducible, not more accurate: it is not called "exact".
        (dict(x=f8, method="exact"), ValueError,
         "kavo.{}(): unknown method 'exact'; the known methods are 'auto', 'direct', 'fmm'"),
        (dict(x=f8, method=None), TypeError, "kavo.{}(): method must be a string, not NoneType"),
        (dict(x=[[1.0], [1.0, 2.0]]), ValueError, "inhomogeneous"),
    ]


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("arguments, error, message", messages())
def test_errors(name, arguments, error, message):
    arguments = dict(arguments)
    x = arguments.pop("x")
    out = arguments.get("out")
    before = out.copy() if isinstance(out, np.ndarray) else None
    with pytest.raises(error) as info:
        FUNCTIONS[name](x, **arguments)
    assert message.format(name) in str(info.value)
    if before is not None:
        assert_same_bits(out, before)


FIRST = {"cheb2leg": "c", "leg2cheb": "a"}


# Arguments that do not bind: Python's TypeError for a function of the same signature. "first"
# stands for the function's first parameter.
@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("positional, keywords, message", [
    (1, dict(norm="ortho"), "got an unexpected keyword argument 'norm'"),
    (1, dict(axs=0), "got an unexpected keyword argument 'axs'. Did you mean 'axis'?"),
    (3, {}, "takes from 1 to 2 positional arguments but 3 were given"),
    (3, dict(method="direct"),
     "takes from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only argument) were given"),
    (0, dict(axis=0), "missing 1 required positional argument: 'first'"),
    (1, dict(first=0), "got multiple values for argument 'first'"),
    (2, dict(axis=0), "got multiple values for argument 'axis'"),
])
def test_arguments_that_do_not_bind(name, positional, keywords, message):
    arguments = (np.zeros(4), -1, None)[:positional]
    keywords = {FIRST[name] if k == "first" else k: v for k, v in keywords.items()}
    with pytest.raises(TypeError) as info:
        FUNCTIONS[name](*arguments, **keywords)
    assert str(info.value) == f"kavo.{name}() " + message.replace("'first'", repr(FIRST[name]))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_argument_by_keyword_and_the_signature(name):
    x = data((3, 20), seed=11)
    expected = reference(name, x, 0)
    out = np.empty_like(x)
    first = FIRST[name]
    assert FUNCTIONS[name](**{first: x}, axis=0, out=out, workers=2, method="direct") is out
    assert_same_bits(out, expected)
    # A keyword made at run time is equal to the parameter's name, not the same object.
    assert_same_bits(FUNCTIONS[name](**{first: x, "".join(["ax", "is"]): 0}, method="direct"), expected)
    assert_same_bits(getattr(kavo, name)(**{first: x}, axis=0, method="direct"), expected)
    assert str(inspect.signature(FUNCTIONS[name])) == (
        f"({first}, axis=-1, *, out=None, workers=None, method='auto', transpose=False)")


def test_every_check_comes_before_any_work():
    x = data((5, 40), seed=9)
    out = np.full_like(x, 7.0)
    for bad in (dict(method="nope"), dict(workers=0), dict(axis=5)):
        with pytest.raises((ValueError, TypeError)):
            kavo._convert.cheb2leg(x, out=out, **bad)
        assert (out == 7.0).all()


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer needs more address space than the test leaves")
@pytest.mark.parametrize("method", ["direct", "fmm"])
def test_memory_running_out_is_a_memory_error_that_writes_nothing(method):
    out = run_python(f"""
        import resource
        import numpy as np, kavo._convert as kc
        x = np.ones((16, 1 << 16))
        out = np.zeros_like(x)
        kc.leg2cheb(x[:, :8])
        # Room for a few MiB more: not for the batches' 16 MiB of buffers, nor for the 9 MiB of
        # the plan of fmm.
        mapped = int(open("/proc/self/statm").read().split()[0]) * 4096
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (4 << 20), resource.RLIM_INFINITY))
        try:
            kc.leg2cheb(x, out=out, method="{method}")
        except MemoryError as exc:
            print(exc, (out == 0).all())
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print((kc.leg2cheb(x[:, :16]) == kc.leg2cheb(x[:, :16].copy())).all())
    """).stdout.splitlines()
    assert out == ["kavo.leg2cheb(): cannot allocate its working buffers True", "True"]


# Long enough to tell: about 0.1 s for exact; 40 ms for fmm, and more for the plan made first;
# 30 ms for vectors of two, whose work is all in moving them.
@pytest.mark.parametrize("method, shape", [("direct", (40000,)), ("fmm", (1 << 20,)), ("direct", (4_000_000, 2))])
def test_the_interpreter_lock_is_released_while_the_kernels_run(method, shape):
    x = data(shape, seed=10)
    assert_other_threads_run_during(lambda: kavo._convert.cheb2leg(x, workers=1, method=method))


@pytest.fixture
def many_cpus(monkeypatch):
    """64 CPUs for kavo's count, so that worker counts up to 64 are kept as they are."""
    import kavo._workers

    monkeypatch.setattr(kavo._workers, "_cpu_count", lambda: 64)


@pytest.fixture
def pool():
    """Two threads that keep their contexts from one task to the next."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        yield pool


def run_on_two_threads(pool, target):
    """target(index, barrier) on both threads of the pool, started together; their results."""
    barrier = threading.Barrier(2, timeout=60)
    futures = [pool.submit(target, index, barrier) for index in range(2)]
    return [future.result(timeout=120) for future in futures]


@pytest.mark.usefixtures("many_cpus")
class TestWorkers:
    def test_set_workers_is_a_context_manager_that_restores(self):
        assert kavo.get_workers() == 1
        with kavo.set_workers(3):
            assert kavo.get_workers() == 3
            with kavo.set_workers(-1):
                assert kavo.get_workers() == 64
            assert kavo.get_workers() == 3
            with pytest.raises(KeyError), kavo.set_workers(2):
                raise KeyError
            assert kavo.get_workers() == 3
        assert kavo.get_workers() == 1

    def test_set_workers_checks_its_argument_at_once(self):
        with pytest.raises(ValueError, match="^workers must not be zero$"):
            kavo.set_workers(0)
        with pytest.raises(TypeError, match="^'str' object cannot be interpreted as an integer$"):
            kavo.set_workers("4")
        with pytest.raises(ValueError, match="^workers value out of range; got -65, must not be less than -64$"):
            kavo.set_workers(-65)

    def test_the_setting_belongs_to_the_thread(self):
        seen = []
        with kavo.set_workers(5):
            thread = threading.Thread(target=lambda: seen.append(kavo.get_workers()))
            thread.start()
            thread.join()
            assert kavo.get_workers() == 5
        assert seen == [1]

    def test_one_object_shared_by_two_threads_restores_each_its_own(self, pool):
        shared = kavo.set_workers(8)

        def first_in_first_out(index, barrier):
            # Thread 0 enters, then thread 1; thread 0 leaves, then thread 1.
            with kavo.set_workers(2 + index):
                if index == 1:
                    barrier.wait()
                with shared:
                    if index == 0:
                        barrier.wait()
                    barrier.wait()  # both inside
                    inside = kavo.get_workers()
                    if index == 1:
                        barrier.wait()
                if index == 0:
                    barrier.wait()
                left = kavo.get_workers()
            return inside, left

        def later(index, barrier):
            barrier.wait()  # one on each thread
            return kavo.get_workers()

        assert run_on_two_threads(pool, first_in_first_out) == [(8, 2), (8, 3)]
        # Later work on the same threads, in the same contexts, sees the default again.
        assert run_on_two_threads(pool, later) == [1, 1]
        assert kavo.get_workers() == 1

    def test_one_object_shared_by_two_asyncio_tasks_and_nested_in_itself(self):
        shared = kavo.set_workers(8)

        async def task(own, barrier):
            with kavo.set_workers(own):
                with shared:
                    await barrier.wait()
                    with shared:
                        await barrier.wait()
                        inner = kavo.get_workers()
                    outer = kavo.get_workers()
                    await barrier.wait()
                return inner, outer, kavo.get_workers()

        async def main():
            barrier = asyncio.Barrier(2)
            return await asyncio.gather(task(2, barrier), task(3, barrier)), kavo.get_workers()

        assert asyncio.run(main()) == ([(8, 8, 2), (8, 8, 3)], 1)

    def test_set_workers_as_a_decorator(self):
        @kavo.set_workers(8)
        def depths(n):
            """Recursive: the same object entered again inside itself."""
            return [kavo.get_workers()] + (depths(n - 1) if n else [])

        @kavo.set_workers(4)
        async def inside(barrier):
            await barrier.wait()  # the other task runs meanwhile, with its own default
            return kavo.get_workers()

        async def outside(barrier):
            await barrier.wait()
            return kavo.get_workers()

        async def both():
            barrier = asyncio.Barrier(2)
            return await asyncio.gather(inside(barrier), outside(barrier))

        expected = ("depths", "Recursive: the same object entered again inside itself.")
        assert (depths.__name__, depths.__doc__) == expected
        assert depths(2) == [8, 8, 8] and kavo.get_workers() == 1
        assert inspect.iscoroutinefunction(inside)
        assert asyncio.run(both()) == [4, 1]

        @kavo.set_workers(2)
        def fails():
            raise KeyError

        with pytest.raises(KeyError):
            fails()
        assert kavo.get_workers() == 1

    def test_leaving_a_block_not_entered_in_this_context_is_an_error(self, pool):
        shared = kavo.set_workers(2)
        leave = functools.partial(shared.__exit__, None, None, None)
        message = r"^kavo.set_workers\(2\) is left in a context that did not enter it last$"
        with pytest.raises(RuntimeError, match=message):
            leave()

        def leave_on_another_thread():
            with pytest.raises(RuntimeError):
                leave()
            return kavo.get_workers()

        with shared:
            assert pool.submit(leave_on_another_thread).result() == 1
            assert kavo.get_workers() == 2
        assert kavo.get_workers() == 1

    @pytest.mark.parametrize("name", [None, "kavo.cheb2leg"])
    @pytest.mark.parametrize("workers, error, message", [
        (0, ValueError, "workers must not be zero"),
        (-65, ValueError, "workers value out of range; got -65, must not be less than -64"),
        (1.5, TypeError, {None: "'float' object cannot be interpreted as an integer",
                          "kavo.cheb2leg": "workers must be an integer or None, not float"}),
    ])
    def test_resolve_workers_names_the_function_that_asks(self, name, workers, error, message):
        import kavo._workers

        message = message[name] if isinstance(message, dict) else message
        with pytest.raises(error) as info:
            kavo._workers.resolve_workers(workers, *([name] if name else []))
        assert str(info.value) == (f"{name}(): {message}" if name else message)

    @pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs a process that may use two CPUs")
    def test_counts_are_taken_against_the_cpus_this_process_may_use(self):
        # Two CPUs of this process's set, as `taskset -c 0,1` gives: -1 is 2, larger counts are 2,
        # and a conversion asked for any of them starts one thread of its own, whether the count
        # goes through Python (-1, 10**30, the default) or not (4, 10**6).
        out = run_python("""
            import os, numpy as np, kavo, kavo._workers as w
            os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
            print([w.resolve_workers(n) for n in (-1, -2, 1, 2, 3, 10**6, 10**30)])
            with kavo.set_workers(10**30):
                print(kavo.get_workers())
            try:
                kavo.set_workers(-3)
            except ValueError as exc:
                print(exc)
            threads = lambda: len(os.listdir("/proc/self/task"))
            x = np.random.default_rng(0).standard_normal((8, 2000))
            before = threads()
            for workers in (-1, 4, 10**6, 10**30, None):
                with kavo.set_workers(10**9):
                    kavo.cheb2leg(x, workers=workers)
            print(threads() - before)
        """).stdout.splitlines()
        assert out == ["[2, 1, 1, 2, 2, 2, 2]", "2",
                       "workers value out of range; got -3, must not be less than -2", "1"]

    def test_threads_are_started_as_the_default_asks(self):
        # In a fresh process: no thread for the default of 1, three more for set_workers(4)
        # (fewer where the process may use fewer CPUs), none for small conversions.
        out = run_python("""
            import os, numpy as np, kavo
            threads = lambda: len(os.listdir("/proc/self/task"))
            x = np.random.default_rng(0).standard_normal((8, 2000))
            n = min(4, os.process_cpu_count())
            before = threads()
            kavo.cheb2leg(x)
            print(threads() - before)
            with kavo.set_workers(n):
                kavo.cheb2leg(x[:, :10])
                print(threads() - before)
                kavo.cheb2leg(x)
                print(threads() - before)
            kavo.cheb2leg(x, workers=min(2, n))
            print(threads() - before, n)
        """).stdout.split()
        n = int(out.pop())
        assert out == ["0", "0", str(n - 1), str(n - 1)]

    def test_a_forked_child_converts_on_threads_of_its_own(self):
        out = run_python("""
            import os, signal, warnings
            import numpy as np, kavo
            warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
            x = np.random.default_rng(0).standard_normal((3, 3000))
            before = kavo.cheb2leg(x, workers=4, method="direct")
            pid = os.fork()
            if pid == 0:
                signal.alarm(60)  # a child waiting for its parent's threads would hang
                same = (kavo.cheb2leg(x, workers=4, method="direct") == before).all()
                # This one and three of the pool, or one fewer for each CPU short of four.
                threads = len(os.listdir("/proc/self/task"))
                expected = min(4, os.process_cpu_count())
                os._exit(0 if same and threads == expected else 1 if not same else 100 + threads)
            print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        """).stdout
        assert out.strip() == "0"


class TestDispatch:
    def test_generic_functions_take_arrays_lists_and_tuples(self):
        assert kavo.cheb2leg is kavo.generic.cheb2leg and kavo.leg2cheb is kavo.generic.leg2cheb
        for name in FUNCTIONS:
            generic = getattr(kavo, name)
            assert generic.dispatch(np.ndarray) is FUNCTIONS[name]
            assert_same_bits(generic(np.array([1.0, 2.0, 3.0])), reference(name, [1.0, 2.0, 3.0]))
            assert_same_bits(generic([1, 2, 3]), reference(name, [1.0, 2.0, 3.0]))
            assert_same_bits(generic(((1.0, 2.0), (3.0, 4.5))), reference(name, [[1.0, 2.0], [3.0, 4.5]]))
            assert_same_bits(generic([1j, 2.0, 3 - 1j], 0), reference(name, [1j, 2.0, 3 - 1j]))
            assert generic.__doc__.startswith(f"{name}(")

    def test_lists_work_right_after_import_and_import_loads_no_numpy(self):
        out = run_python("""
            import sys
            import kavo
            print(sorted(m for m in sys.modules if m.partition(".")[0] in ("kavo", "numpy")))
            print(kavo.cheb2leg([0.0, 0.0, 1.0]).tolist(), kavo.leg2cheb((0.0, 0.0, 1.0)).tolist())
            print("kavo._convert" in sys.modules)
        """).stdout.splitlines()
        assert "numpy" not in out[0] and "kavo._convert" not in out[0]
        assert out[1] == "[-0.33333333333333326, 0.0, 1.3333333333333333] [0.25, 0.0, 0.75]"
        assert out[2] == "True"

    def test_a_numpy_array_loads_the_backend(self):
        out = run_python("""
            import numpy as np, kavo
            print(kavo.cheb2leg(np.array([0.0, 0.0, 1.0]), method="direct", workers=None).tolist())
        """).stdout
        assert out.strip() == "[-0.33333333333333326, 0.0, 1.3333333333333333]"


TARGETS = kavo._convert._kernel_targets()


def told_under(requested):
    """(kernel path, multipole path, unknown request, stderr) of a fresh interpreter run with
    KAVO_KERNEL_TARGET=requested."""
    env = dict(os.environ, KAVO_KERNEL_TARGET=requested, PYTHONPATH=os.pathsep.join(sys.path))
    env.pop("PYTHONWARNINGS", None)
    result = subprocess.run([sys.executable, "-c",
                             "import kavo._convert as c; print(c._kernel_target(), c._fmm_target(), "
                             "c._kernel_target_request())"],
                            env=env, capture_output=True, text=True, check=True)
    return (*result.stdout.split(), result.stderr)


def test_the_targets_are_listed_lowest_first():
    assert isinstance(TARGETS, tuple) and all(isinstance(t, str) for t in TARGETS)
    assert TARGETS[:2] == ("reference", "portable") and len(set(TARGETS)) == len(TARGETS)
    assert kavo._convert._kernel_target() in TARGETS
    assert kavo._convert._kernel_target_request() is None


def test_the_kernel_path_is_told_as_the_environment_lowers_it():
    current = kavo._convert._kernel_target()
    supported = {name: kavo._convert._kernel_target_supported(name) for name in TARGETS}
    assert supported["reference"] and supported["portable"] and supported[current]
    known = ", ".join(repr(t) for t in TARGETS)
    with pytest.raises(ValueError, match=f"unknown kernel target 'sse2'; the targets are {known}$"):
        kavo._convert._kernel_target_supported("sse2")
    with pytest.raises(TypeError):
        kavo._convert._kernel_target_supported(2)
    best = [t for t in TARGETS if supported[t]][-1]
    for name in TARGETS:
        kernels, steps, request, stderr = told_under(name)
        # A supported path is taken as named, by the exact kernels and by the multipole steps
        # (which have no reference path); one the processor lacks leaves the best it has,
        # without a warning.
        taken = name if supported[name] else best
        assert [kernels, steps] == [taken, "portable" if taken == "reference" else taken]
        assert request == "None" and stderr == ""


def test_a_name_of_no_path_is_warned_of_once_and_the_best_path_taken():
    best = [t for t in TARGETS if kavo._convert._kernel_target_supported(t)][-1]
    kernels, steps, request, stderr = told_under("avx3")
    assert [kernels, steps, request] == [best, "portable" if best == "reference" else best, "avx3"]
    message = (f"KAVO_KERNEL_TARGET='avx3' names no code path; the paths are {', '.join(map(repr, TARGETS))}; "
               f"using '{best}'")
    assert stderr.count("RuntimeWarning") == 1 and stderr.count(message) == 1, stderr


def test_only_the_module_initialisation_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", kavo._convert.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == ["PyInit__convert"]
