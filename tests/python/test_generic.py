"""The generic functions of kavo: dispatch, errors, the lazily loaded NumPy backend, threads."""

import copy
import pickle
import sys
import threading
import time
import tomllib
from pathlib import Path

import pytest

import kavo
import kavo.generic
from conftest import run_python
from kavo.generic import GenericFunction

NAMES = ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"]


def run_together(count, target):
    """Run target(index) on `count` threads released together by a barrier; re-raise a failure."""
    barrier = threading.Barrier(count)
    errors = []

    def body(index):
        try:
            barrier.wait()
            target(index)
        except BaseException as exc:  # reported on the main thread below
            errors.append(exc)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # with a global lock, switch threads as often as possible
    try:
        threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(old_interval)
    if errors:
        raise errors[0]


class Base:
    pass


class Child(Base):
    pass


class Grandchild(Child):
    pass


def tagged(tag):
    return lambda *args, **kwargs: (tag, args, kwargs)


def test_dispatch_follows_the_mro_and_sees_later_registrations():
    g = GenericFunction("test.g")
    g.register(Base, tagged("base"))
    assert g(Grandchild(), 2, k=3)[0] == "base"  # also fills the cache for Grandchild
    g.register(Child, tagged("child"))
    assert [g(obj)[0] for obj in (Base(), Child(), Grandchild())] == ["base", "child", "child"]
    g.register(Child, tagged("child again"))
    assert g.dispatch(Grandchild)()[0] == "child again"
    assert list(g.registry) == [Base, Child]


def test_arguments_pass_through_unchanged():
    g = GenericFunction("test.g")
    g.register(int, tagged("int"))
    assert g(1, "x", self=4, k=None) == ("int", (1, "x"), {"self": 4, "k": None})
    assert g(True)[0] == "int"  # bool finds int through its MRO


@pytest.mark.parametrize(
    "registered, call, message",
    [
        ([], lambda g: g([1.0]),
         "test.g() has no implementation for type list; no type has one yet "
         "(a NumPy array loads the NumPy backend kavo.numpy)"),
        ([int, Child], lambda g: g(Base()),
         "test.g() has no implementation for type test_generic.Base; "
         "types with an implementation: int, test_generic.Child"),
        ([int], lambda g: g.dispatch(str), "test.g() has no implementation for type str; "
         "types with an implementation: int"),
        ([int], lambda g: g(), "test.g() takes at least one positional argument"),
        ([], lambda g: g.register(Base(), print),
         "test.g.register() takes a class as first argument, not test_generic.Base"),
        ([], lambda g: g.register(Base, None),
         "test.g.register() takes a callable implementation, not NoneType"),
        ([], lambda g: g.dispatch(3), "test.g.dispatch() takes a class, not int"),
    ],
)
def test_type_errors(registered, call, message):
    g = GenericFunction("test.g")
    for cls in registered:
        g.register(cls, tagged(cls))
    with pytest.raises(TypeError) as info:
        call(g)
    assert str(info.value) == message


def test_public_functions_names_repr_and_docs():
    pyproject = Path(__file__).parents[2] / "pyproject.toml"
    if pyproject.exists():
        assert kavo.__version__ == tomllib.loads(pyproject.read_text())["project"]["version"]
    g = GenericFunction("test.g")
    assert repr(g) == "<generic function test.g; no implementations registered>"
    g.register(int, abs)
    g.register(Base, abs)
    assert repr(g) == "<generic function test.g; implementations for int, test_generic.Base>"
    for name in NAMES:
        function = getattr(kavo, name)
        assert function is getattr(kavo.generic, name)
        assert (function.__module__, function.__name__) == ("kavo", name)
        assert repr(function).startswith(f"<generic function kavo.{name};")
        assert pickle.loads(pickle.dumps(function)) is function
        assert copy.deepcopy(function) is function
        assert function.__doc__.startswith(f"{name}(")
    for name in ["dct1", "idct1", "dct2dlt", "dlt2dct"]:
        assert "b = dct1(f) / (2 (N - 1)), then b[N-1] /= 2" in getattr(kavo, name).__doc__
    for name in ["dct2dlt", "dlt2dct"]:
        assert "b_0 = c_0 and b_k = c_k / 2 for k >= 1" in getattr(kavo, name).__doc__


def test_import_is_cheap_and_needs_neither_numpy_nor_scipy():
    out = run_python("""
        import sys
        sys.modules["numpy"] = sys.modules["scipy"] = None  # any import of them now fails
        import kavo
        print(sorted(m for m in sys.modules if m.partition(".")[0] in ("kavo", "numpy", "scipy")))
        try:
            kavo.dct2dlt([1.0, 2.0])
        except TypeError as exc:
            print(exc)
    """).stdout
    assert out.splitlines() == [
        "['kavo', 'kavo.generic', 'numpy', 'scipy']",
        "kavo.dct2dlt() has no implementation for type list; no type has one yet "
        "(a NumPy array loads the NumPy backend kavo.numpy)",
    ]


class YieldingHash(type):
    """A metaclass whose hash lets other threads run, widening every window around a lookup."""

    def __hash__(cls):
        time.sleep(0)
        return type.__hash__(cls)


def test_concurrent_register_and_dispatch():
    # Each round: two threads register one subclass each while the others dispatch on both.
    # Afterwards neither registration may be lost, nor hidden by a cache entry made before it.
    count, writers, rounds = 8, 2, 100
    base = tagged("base")
    trials = []
    for _ in range(rounds):
        g = GenericFunction("test.g")
        root = YieldingHash("Root", (), {})
        g.register(root, base)
        trials.append((g, [YieldingHash(f"C{i}", (root,), {}) for i in range(writers)]))
    impl = tagged("subclass")
    step = threading.Barrier(count)

    def work(index):
        for g, classes in trials:
            step.wait()
            if index < writers:
                g.register(classes[index], impl)
            else:
                for _ in range(3):
                    for cls in classes:
                        assert g.dispatch(cls) in (base, impl)

    run_together(count, work)
    assert all(g.dispatch(cls) is impl for g, classes in trials for cls in classes)


# With the NumPy backend (the built extension module kavo.numpy).


@pytest.mark.parametrize("name", NAMES)
def test_numpy_backend_loads_on_first_call(name):
    out = run_python(f"""
        import sys
        import kavo
        import numpy as np
        assert "kavo.numpy" not in sys.modules
        x = np.arange(5.0)
        result = kavo.{name}(x)
        assert "kavo.numpy" in sys.modules
        implementation = kavo.{name}.registry[np.ndarray]
        print(result.tobytes() == implementation(x).tobytes(), result.dtype, result.shape)
    """).stdout
    assert out.split() == ["True", "float64", "(5,)"]


def test_numpy_backend_loads_once_from_many_threads():
    out = run_python("""
        import sys, threading
        import kavo
        import numpy as np
        sys.setswitchinterval(1e-6)
        x = np.arange(64.0)
        barrier = threading.Barrier(8)
        results, errors = [], []
        def body():
            try:
                barrier.wait()
                results.append(kavo.dct2dlt(x).tobytes())
            except BaseException as exc:
                errors.append(repr(exc))
        threads = [threading.Thread(target=body) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        import kavo.numpy
        print(errors, len(results), set(results) == {kavo.numpy.dct2dlt(x).tobytes()})
        names = ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"]
        print([len(getattr(kavo, name).registry) for name in names])
    """).stdout
    assert out.splitlines() == ["[] 8 True", "[1, 1, 1, 1, 1, 1]"]


def test_numpy_backend_import_failure_is_reported():
    out = run_python("""
        import sys
        import numpy as np
        sys.modules["scipy"] = None  # kavo.numpy cannot import scipy.fft
        import kavo
        for _ in range(2):  # a failed load is tried again on the next call
            try:
                kavo.idct1(np.arange(3.0))
            except ImportError as exc:
                print(type(exc).__name__, exc.name, "|", exc, "|", type(exc.__cause__).__name__)
    """).stdout
    line = ("ImportError kavo.numpy | kavo.idct1() needs the backend kavo.numpy for type "
            "numpy.ndarray, and importing it failed | ModuleNotFoundError")
    assert out.splitlines() == [line, line]


def test_numpy_arrays_subclasses_and_other_numpy_types():
    import numpy as np

    import kavo.numpy

    class Sub(np.ndarray):
        pass

    b = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    for argument in (b, b.view(Sub)):
        assert kavo.dct2dlt(argument).tobytes() == kavo.numpy.dct2dlt(b).tobytes()
        assert kavo.dlt2dct(argument).tobytes() == kavo.numpy.dlt2dct(b).tobytes()
    with pytest.raises(TypeError, match=r"^kavo.dct2dlt\(\) has no implementation for type "
                       r"numpy.float64; types with an implementation: numpy.ndarray$"):
        kavo.dct2dlt(np.float64(1.0))
