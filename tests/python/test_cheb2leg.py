"""kavo.cheb2leg and kavo.leg2cheb with method="direct": every slice bit for bit against the 1-d
conversions of kavo.numpy, over shapes, axes, dtypes, layouts and worker counts; out=; the
errors; threads and the interpreter lock; set_workers; lists and the generic dispatch. The
methods "fmm" and "auto" are tested in test_fmm_method.py."""

import functools
import os
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kavo
import kavo._convert
import kavo.numpy as kn
from conftest import run_python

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
    def test_strided_byte_swapped_and_self_overlapping(self, name):
        x = data((6, 50), seed=8)
        expected = reference(name, x)
        strided = np.zeros((6, 100))[:, ::2]
        EXACT[name](x, out=strided)
        assert_same_bits(strided, expected)
        swapped = np.zeros((6, 50), ">f8")
        EXACT[name](x, out=swapped)
        assert_same_bits(swapped.astype("<f8"), expected)
        # Every row of `out` is the same memory: the result is NumPy's assignment of the rows.
        overlapping = np.lib.stride_tricks.as_strided(np.zeros(50), (6, 50), (0, 8), writeable=True)
        EXACT[name](x, out=overlapping)
        assert_same_bits(overlapping[0], expected[-1])


def messages():
    cpus = os.cpu_count()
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
        (dict(x=np.zeros((2, 3)), axis=-3), np.exceptions.AxisError, "axis -3 is out of bounds for array of dimension 2"),
        (dict(x=f8, axis=2**70), np.exceptions.AxisError, f"axis {2**70} is out of bounds for array of dimension 1"),
        (dict(x=f8, axis=1.0), TypeError, "'float' object cannot be interpreted as an integer"),
        (dict(x=f8, out=np.zeros(3)), ValueError, "kavo.{}(): out has shape (3,), the result has shape (4,)"),
        (dict(x=f8, out=np.zeros(4, np.float32)), TypeError, "kavo.{}(): out has dtype float32, the result has dtype float64"),
        (dict(x=f8.astype(np.float32), out=f8), TypeError, "kavo.{}(): out has dtype float64, the result has dtype float32"),
        (dict(x=[1, 2], out=np.zeros(2, int)), TypeError, "kavo.{}(): out has dtype int64, the result has dtype float64"),
        (dict(x=f8, out=[0.0] * 4), TypeError, "kavo.{}(): out must be a NumPy array, not list"),
        (dict(x=f8, out=read_only(f8)), ValueError, "kavo.{}(): out is read-only"),
        (dict(x=f8, workers=0), ValueError, "workers must not be zero"),
        (dict(x=f8, workers=-cpus - 1), ValueError,
         f"workers value out of range; got {-cpus - 1}, must not be less than {-cpus}"),
        (dict(x=f8, workers=1.5), TypeError, "'float' object cannot be interpreted as an integer"),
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


# Long enough to tell: about 0.1 s for exact; 40 ms for fmm, and more for the plan made first.
@pytest.mark.parametrize("method, n", [("direct", 40000), ("fmm", 1 << 20)])
def test_the_interpreter_lock_is_released_while_the_kernels_run(method, n):
    x = data((n,), seed=10)
    times = {}

    def convert():
        times["start"] = time.perf_counter()
        kavo._convert.cheb2leg(x, workers=1, method=method)
        times["end"] = time.perf_counter()

    thread = threading.Thread(target=convert)
    ticks = []
    thread.start()
    while thread.is_alive():
        ticks.append(time.perf_counter())
    thread.join()
    start, end = times["start"], times["end"]
    margin = 0.1 * (end - start)
    inside = [t for t in ticks if start + margin < t < end - margin]
    assert end - start > 0.01, "the conversion was too quick to tell"
    assert len(inside) > 100, f"this thread ran {len(inside)} times during {end - start:.3f} s of conversion"


class TestWorkers:
    def test_set_workers_is_a_context_manager_that_restores(self):
        assert kavo.get_workers() == 1
        with kavo.set_workers(3):
            assert kavo.get_workers() == 3
            with kavo.set_workers(-1):
                assert kavo.get_workers() == os.cpu_count()
            assert kavo.get_workers() == 3
            with pytest.raises(KeyError), kavo.set_workers(2):
                raise KeyError
            assert kavo.get_workers() == 3
        assert kavo.get_workers() == 1

    def test_set_workers_checks_its_argument_at_once(self):
        with pytest.raises(ValueError, match="workers must not be zero"):
            kavo.set_workers(0)
        with pytest.raises(TypeError):
            kavo.set_workers("4")
        with pytest.raises(ValueError, match="out of range"):
            kavo.set_workers(-os.cpu_count() - 1)

    def test_the_setting_belongs_to_the_thread(self):
        seen = []
        with kavo.set_workers(5):
            thread = threading.Thread(target=lambda: seen.append(kavo.get_workers()))
            thread.start()
            thread.join()
            assert kavo.get_workers() == 5
        assert seen == [1]

    def test_threads_are_started_as_the_default_asks(self):
        # In a fresh process: no thread for the default of 1, three more for set_workers(4),
        # none for small conversions.
        out = run_python("""
            import os, numpy as np, kavo
            threads = lambda: len(os.listdir("/proc/self/task"))
            x = np.random.default_rng(0).standard_normal((8, 2000))
            before = threads()
            kavo.cheb2leg(x)
            print(threads() - before)
            with kavo.set_workers(4):
                kavo.cheb2leg(x[:, :10])
                print(threads() - before)
                kavo.cheb2leg(x)
                print(threads() - before)
            kavo.cheb2leg(x, workers=2)
            print(threads() - before)
        """).stdout
        assert out.split() == ["0", "0", "3", "3"]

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
                threads = len(os.listdir("/proc/self/task"))  # this one and three of the pool
                os._exit(0 if same and threads == 4 else 1 if not same else 100 + threads)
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


TARGETS = ["reference", "portable", "avx2", "avx512"]


def test_the_kernel_path_is_told_as_the_environment_lowers_it():
    current = kavo._convert._kernel_target()
    supported = {name: kavo._convert._kernel_target_supported(name) for name in TARGETS}
    assert supported["reference"] and supported["portable"] and supported[current]
    with pytest.raises(ValueError, match="unknown kernel target 'sse2'; the targets are 'reference', 'portable', "
                                         "'avx2', 'avx512'"):
        kavo._convert._kernel_target_supported("sse2")
    with pytest.raises(TypeError):
        kavo._convert._kernel_target_supported(2)
    env = dict(os.environ)
    best = [t for t in TARGETS if supported[t]][-1]
    for name in TARGETS:
        env["KAVO_KERNEL_TARGET"] = name
        told = subprocess.run([sys.executable, "-c",
                               "import kavo._convert as c; print(c._kernel_target(), c._fmm_target())"],
                              env=env | {"PYTHONPATH": os.pathsep.join(sys.path)}, capture_output=True,
                              text=True, check=True).stdout.split()
        # A supported path is taken as named, by the exact kernels and by the multipole steps
        # (which have no reference path); one the processor lacks leaves the best it has.
        taken = name if supported[name] else best
        assert told == [taken, "portable" if taken == "reference" else taken]


def test_only_the_module_initialisation_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", kavo._convert.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == ["PyInit__convert"]
