"""The generic functions of kavo: dispatch, errors, the lazily loaded NumPy backend, threads,
the compiled dispatcher and its Python stand-in, reloads."""

import ast
import copy
import gc
import importlib.util
import inspect
import os
import pickle
import subprocess
import sys
import textwrap
import threading
import time
import tomllib
import weakref
from pathlib import Path

import pytest

import kavo
import kavo._dispatch
import kavo.generic
from conftest import run_python

NAMES = ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"]


def python_dispatcher_module():
    """kavo.generic as it runs where kavo._dispatch is missing: a copy of the module, executed
    with the compiled dispatcher hidden, so that its GenericFunction stands on _PythonDispatcher."""
    saved = sys.modules["kavo._dispatch"]
    sys.modules["kavo._dispatch"] = None  # the import in the module now fails as if missing
    try:
        spec = importlib.util.spec_from_file_location("python_generic", kavo.generic.__file__)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        sys.modules["kavo._dispatch"] = saved
    assert module._Dispatcher is module._PythonDispatcher
    return module


PYTHON_GENERIC = python_dispatcher_module()


@pytest.fixture(params=["compiled", "python"])
def generic_module(request):
    """kavo.generic on each dispatcher: kavo._dispatch's, and the Python one."""
    return {"compiled": kavo.generic, "python": PYTHON_GENERIC}[request.param]


@pytest.fixture
def generic(generic_module):
    """GenericFunction on each dispatcher."""
    return generic_module.GenericFunction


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


def test_dispatch_follows_the_mro_and_sees_later_registrations(generic):
    g = generic("test.g")
    g.register(Base, tagged("base"))
    assert g(Grandchild(), 2, k=3)[0] == "base"  # also fills the cache for Grandchild
    g.register(Child, tagged("child"))
    assert [g(obj)[0] for obj in (Base(), Child(), Grandchild())] == ["base", "child", "child"]
    g.register(Child, tagged("child again"))
    assert g.dispatch(Grandchild)()[0] == "child again"
    assert list(g.registry) == [Base, Child]


def test_arguments_pass_through_unchanged(generic):
    g = generic("test.g")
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
def test_type_errors(generic, registered, call, message):
    g = generic("test.g")
    for cls in registered:
        g.register(cls, tagged(cls))
    with pytest.raises(TypeError) as info:
        call(g)
    assert str(info.value) == message


def test_the_first_argument_may_come_by_keyword(generic_module):
    # A function with the signature (x, k=1), and the module's own conversions, on lists.
    g = generic_module.GenericFunction("test.g")
    g._parameters = ("x", ("k", 1))
    g.register(Base, tagged("base"))
    obj = Base()
    assert str(inspect.signature(g)) == "(x, k=1)"
    assert g(x=obj) == g(obj) == ("base", (obj,), {})  # the implementation gets it by position
    assert g(k=2, x=obj) == ("base", (obj,), {"k": 2})
    cheb2leg, dct2dlt = generic_module.cheb2leg, generic_module.dct2dlt
    assert cheb2leg(axis=0, c=[[0.0], [0.0], [1.0]]).tolist() == cheb2leg([[0.0], [0.0], [1.0]], 0).tolist()
    for call, message in [
        (lambda: g(k=2), "test.g() missing 1 required positional argument: 'x'"),
        (lambda: cheb2leg(), "kavo.cheb2leg() missing 1 required positional argument: 'c'"),
        (lambda: cheb2leg(a=[1.0], axis=0), "kavo.cheb2leg() missing 1 required positional argument: 'c'"),
        (lambda: dct2dlt(b=[1.0]), "kavo.dct2dlt() has no implementation for type list"),
        (lambda: generic_module.GenericFunction("test.h")(x=1), "test.h() takes at least one positional argument"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value).startswith(message)


def test_signatures_are_those_of_the_numpy_implementations():
    import numpy as np

    for name in kavo.generic.__all__[1:]:
        generic = getattr(kavo, name)
        implementation = generic.dispatch(np.ndarray)
        if hasattr(implementation, "__nb_signature__"):  # kavo._convert's, which inspect cannot read
            assert f"def {name}{inspect.signature(generic)}" == implementation.__nb_signature__[0][0]
            continue
        expected = inspect.signature(implementation)
        if "type" in getattr(implementation, "keywords", {}):  # dct1 and idct1: type=1 is bound
            expected = expected.replace(parameters=[p for p in expected.parameters.values() if p.name != "type"])
        assert inspect.signature(generic) == expected, name
    assert inspect.signature(kavo.generic.GenericFunction) == inspect.signature(lambda name, doc=None: None)
    assert set(kavo.__all__) <= set(dir(kavo))


def stub_signature(function, skip=0):
    """The inspect.Signature of a def in a stub (an ast.FunctionDef), without annotations and
    without its first `skip` parameters."""
    a, P = function.args, inspect.Parameter

    def value(default):
        return P.empty if default is None else ast.literal_eval(default)

    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    parameters = [P(arg.arg, P.POSITIONAL_ONLY if arg in a.posonlyargs else P.POSITIONAL_OR_KEYWORD,
                    default=value(default)) for arg, default in zip(positional, defaults)]
    if a.vararg:
        parameters.append(P(a.vararg.arg, P.VAR_POSITIONAL))
    parameters += [P(arg.arg, P.KEYWORD_ONLY, default=value(default))
                   for arg, default in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        parameters.append(P(a.kwarg.arg, P.VAR_KEYWORD))
    return inspect.Signature(parameters[skip:])


class Stub:
    """What a stub of kavo (the file kavo/NAME.pyi beside the module) declares at its top level."""

    def __init__(self, name):
        tree = ast.parse((Path(kavo.__file__).parent / f"{name}.pyi").read_text())
        self.nodes = {}
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                self.nodes.setdefault(node.name, []).append(node)
            elif isinstance(node, ast.AnnAssign):
                self.nodes[node.target.id] = [node]
            elif isinstance(node, ast.ImportFrom):
                self.nodes.update({alias.asname: [node] for alias in node.names if alias.asname})
            elif isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
                self.all = ast.literal_eval(node.value)

    def signatures(self, name):
        """The signatures a call of `name` may have (the overloads of __call__ for an object of a
        class of the stub, __init__ for a class); the name of its type where it is no callable."""
        node = self.nodes[name][0]
        if isinstance(node, ast.ImportFrom):
            return STUBS[node.module.removeprefix("kavo.")].signatures(name)
        if isinstance(node, ast.AnnAssign):
            if node.annotation.id not in self.nodes:
                return node.annotation.id
            node, method = self.nodes[node.annotation.id][0], "__call__"
        elif isinstance(node, ast.ClassDef):
            method = "__init__"
        else:
            return [stub_signature(f) for f in self.nodes[name]]
        return [stub_signature(f, skip=1) for f in node.body
                if isinstance(f, ast.FunctionDef) and f.name == method]


STUBS = {"__init__": Stub("__init__"), "generic": Stub("generic")}


@pytest.mark.parametrize("module, stub", [(kavo, "__init__"), (kavo.generic, "generic")])
def test_the_stubs_declare_what_the_modules_have(module, stub):
    stub = STUBS[stub]
    assert stub.all == module.__all__
    for name in module.__all__:
        runtime = getattr(module, name)
        declared = stub.signatures(name)
        if not callable(runtime):
            assert declared == type(runtime).__name__, name
            continue
        assert declared, name
        for signature in declared:  # every overload
            assert signature == inspect.signature(runtime), name


def test_public_functions_names_repr_and_docs(generic):
    pyproject = Path(__file__).parents[2] / "pyproject.toml"
    if pyproject.exists():
        assert kavo.__version__ == tomllib.loads(pyproject.read_text())["project"]["version"]
    g = generic("test.g")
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
        "['kavo', 'kavo._dispatch', 'kavo.generic', 'numpy', 'scipy']",
        "kavo.dct2dlt() has no implementation for type list; no type has one yet "
        "(a NumPy array loads the NumPy backend kavo.numpy)",
    ]


class YieldingHash(type):
    """A metaclass whose hash lets other threads run, widening every window around a lookup."""

    def __hash__(cls):
        time.sleep(0)
        return type.__hash__(cls)


def test_concurrent_register_and_dispatch(generic):
    # Each round: two threads register one subclass each while the others dispatch on both.
    # Afterwards neither registration may be lost, nor hidden by a cache entry made before it.
    count, writers, rounds = 8, 2, 100
    base = tagged("base")
    trials = []
    for _ in range(rounds):
        g = generic("test.g")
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


def test_cache_holds_at_most_256_types_and_register_empties_it(generic):
    g = generic("test.g")
    g.register(Base, tagged("base"))
    classes = [type(f"C{i}", (Child,), {}) for i in range(300)]
    assert {g(cls())[0] for cls in classes} == {"base"}
    assert len(g._state[1]) == 256
    g.register(Child, tagged("child"))
    assert len(g._state[1]) == 0
    assert {g(cls())[0] for cls in classes} == {"child"}


def test_lookups_that_run_code(generic):
    g = generic("test.g")
    g.register(Base, tagged("base"))

    class Registering(type):
        """Registers for Child whenever it is hashed, which replaces g's registry and cache
        while a lookup is still reading the old ones."""

        def __hash__(cls):
            g.register(Child, tagged("child"))
            return type.__hash__(cls)

    cls = Registering("Meddling", (Child,), {})
    assert g(cls())[0] == "base"  # found in the registry the lookup started with
    assert g(cls())[0] == "child"

    class RaisingHash(type):
        def __hash__(cls):
            raise KeyError("no hash")

    class OddMro(type):
        __mro__ = property(lambda cls: 42)

    with pytest.raises(KeyError, match="no hash"):
        g(RaisingHash("R", (), {})())
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        g(OddMro("O", (), {})())


def test_a_generic_function_in_a_reference_cycle_is_collected(generic):
    g = generic("test.g")
    g.register(Base, lambda x, g=g: g)  # the registry, and after the call the cache, refer to g
    assert g(Base()) is g
    ref = weakref.ref(g)
    del g
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize(
    "action, error, message",
    [
        (lambda d: d(), AttributeError, "'_no_argument'"),
        (lambda d: d(1, k=2), AttributeError, "'_dispatch'"),
        (lambda d: d.__init__(1), TypeError, r"^Dispatcher.__init__\(\) takes no arguments$"),
        (lambda d: setattr(d, "_state", ({}, [])), TypeError, "^_state takes a tuple of two dicts"),
        (lambda d: setattr(d, "_state", ({},)), TypeError, "^_state takes a tuple of two dicts"),
        (lambda d: delattr(d, "_state"), AttributeError, "^_state cannot be deleted$"),
        (lambda d: d._find(3), AttributeError, "'__mro__'"),
    ],
)
def test_the_compiled_dispatcher_on_its_own(action, error, message):
    # What the compiled type leaves to its subclass, and what it refuses: errors, never a crash.
    assert issubclass(kavo.generic.GenericFunction, kavo._dispatch.Dispatcher)
    d = kavo._dispatch.Dispatcher()
    with pytest.raises(error, match=message):
        action(d)
    assert d._state == ({}, {})


def test_kavo_loads_into_an_isolated_interpreter():
    out = run_python('''
        import _interpreters
        import kavo
        interp = _interpreters.create("isolated")
        error = _interpreters.exec(interp, """if True:
            import kavo, kavo._dispatch
            assert issubclass(kavo.generic.GenericFunction, kavo._dispatch.Dispatcher)
            class P: pass
            kavo.dct.register(P, lambda p: "P")
            assert kavo.dct(P()) == "P"
        """)
        print(error.msg if error else "ok")
        _interpreters.destroy(interp)
    ''').stdout
    assert out.split() == ["ok"]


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


def test_a_conversion_loads_only_its_own_backend():
    # cheb2leg lives in kavo._convert: its first call must not import kavo.numpy, nor with it
    # SciPy, whose import lock a child made by fork mid-import would wait on for good.
    out = run_python("""
        import sys
        import numpy as np
        import kavo
        kavo.cheb2leg(np.arange(300.0))
        print(sorted(m for m in ("kavo.numpy", "kavo._convert", "scipy") if m in sys.modules))
        kavo.dct2dlt(np.arange(3.0))
        print(sorted(m for m in ("kavo.numpy", "kavo._convert", "scipy") if m in sys.modules))
    """).stdout
    assert out.splitlines() == ["['kavo._convert']", "['kavo._convert', 'kavo.numpy', 'scipy']"]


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


def test_a_source_tree_without_a_build_refuses_the_backends(tmp_path):
    # src/ on the path, nothing built: no folder of C++ sources may pass for a backend module.
    source = Path(__file__).resolve().parents[2] / "src"
    fake = tmp_path / "kavo"
    fake.mkdir()
    for file in (source / "kavo").glob("*.py"):
        (fake / file.name).write_text(file.read_text())
    (fake / "numpy").mkdir()  # a namespace package where the extension module belongs
    code = """
        import sys
        sys.modules["kavo._dispatch"] = None
        import numpy as np
        import kavo
        try:
            import kavo.numpy
            print("imported", kavo.numpy.__spec__.origin)
        except ImportError as exc:
            print("ImportError", exc.name)
        try:
            kavo.dct2dlt(np.zeros(3))
        except ImportError as exc:
            print("ImportError", exc.name, "|", exc.__cause__)
    """
    env = {**os.environ, "PYTHONPATH": str(source)}
    plain = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                           env=env, timeout=120, check=True).stdout
    assert plain.splitlines()[0] == "ImportError kavo.numpy"
    assert plain.splitlines()[1].startswith("ImportError kavo.numpy | No module named 'kavo.numpy'")
    env["PYTHONPATH"] = str(tmp_path)
    faked = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                           env=env, timeout=120, check=True).stdout
    assert faked.splitlines()[0] == "imported None"
    assert faked.splitlines()[1] == (
        "ImportError kavo.numpy | kavo.numpy is an extension module, but was found as a namespace "
        "package; build the package (pip install . or tools/dev-build) and put the build on the import path")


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


# Without the compiled dispatcher, and after a reload.


def test_without_the_compiled_dispatcher_the_python_one_serves():
    out = run_python("""
        import sys
        sys.modules["kavo._dispatch"] = None  # as if it were not built
        import kavo
        import numpy as np
        x = np.arange(5.0)
        result = kavo.dct2dlt(x)
        import kavo.numpy
        base = type(kavo.dct2dlt).__mro__[1].__name__
        print(base, result.tobytes() == kavo.numpy.dct2dlt(x).tobytes())
    """).stdout
    assert out.split() == ["_PythonDispatcher", "True"]


def test_a_compiled_dispatcher_that_fails_to_load_fails_the_import():
    out = run_python("""
        import sys
        class Broken:
            def find_spec(self, name, path=None, target=None):
                if name == "kavo._dispatch":
                    raise ImportError("undefined symbol: PyFoo", name=name)
        sys.meta_path.insert(0, Broken())
        try:
            import kavo
        except ImportError as exc:
            print(type(exc).__name__, exc)
    """).stdout
    assert out.strip() == "ImportError undefined symbol: PyFoo"


@pytest.mark.parametrize("dispatcher", ["compiled", "python"])
def test_dispatch_survives_a_reload(dispatcher):
    # kavo.numpy registers once per process, so the reloaded module must keep its functions.
    out = run_python(f"""
        import importlib, sys
        if {dispatcher!r} == "python":
            sys.modules["kavo._dispatch"] = None
        import kavo, kavo.generic
        import numpy as np
        def functions():
            return {{name: value for name, value in vars(kavo.generic).items()
                     if isinstance(value, kavo.generic.GenericFunction)}}
        before = functions()
        x = np.arange(6.0)
        importlib.reload(kavo.generic)  # before the NumPy backend is loaded
        a = kavo.dct2dlt(x)  # loads it
        importlib.reload(kavo.generic)  # and after
        after = functions()
        assert after.keys() == before.keys() and all(after[n] is before[n] for n in before)
        assert all(getattr(kavo, n) is f for n, f in before.items() if hasattr(kavo, n))
        assert all(type(f) is kavo.generic.GenericFunction for f in before.values())
        import kavo.numpy
        print(a.tobytes() == kavo.numpy.dct2dlt(x).tobytes(),
              kavo.dlt2dct(x).tobytes() == kavo.numpy.dlt2dct(x).tobytes())
        print([len(getattr(kavo, name).registry) for name in {NAMES!r}])
    """).stdout
    assert out.splitlines() == ["True True", "[1, 1, 1, 1, 1, 1]"]
