"""kavo.numpy as a module: its namespace, its function objects, its guards and its failures at
import. Imports that must happen fresh run in a subprocess."""

import builtins
import copy
import functools
import gc
import importlib
import inspect
import json
import multiprocessing
import os
import pickle
import shutil
import subprocess
import sys
import traceback
import types

import numpy as np
import pytest
import scipy

import kavo
import kavo.numpy as kn
from conftest import SOURCE, bit_list, run_python


def test_namespace_after_import():
    assert kn.__test__ == {}
    assert kn.__builtins__ is builtins
    assert kn.partial is functools.partial
    assert kn.np is np
    assert kn.scipy is scipy and "scipy.fft" in sys.modules
    assert kn.kavo is kavo and kn.kavo.generic is sys.modules["kavo.generic"]
    assert kn.__name__ == "kavo.numpy" and kn.__doc__ is None
    assert kn.__package__ == "kavo" and kn.__file__ == kn.__spec__.origin
    assert kn.__loader__ is kn.__spec__.loader
    assert not hasattr(kn, "__path__")
    names = {n for n in vars(kn) if not n.startswith("__")}
    assert names == {"partial", "np", "scipy", "kavo", "dct2dlt", "dlt2dct"}


def test_import_again_and_reload_give_the_same_module():
    del sys.modules["kavo.numpy"]
    try:
        again = importlib.import_module("kavo.numpy")
    finally:
        sys.modules["kavo.numpy"] = kn
    assert again is kn
    assert importlib.reload(kn) is kn


CODE_ATTRIBUTES = {
    "dct2dlt": dict(first=17, varnames=("b", "n", "a", "_a", "_b"),
                    lines=[17, 21, 24, 27, 28, 31, 34]),
    "dlt2dct": dict(first=37, varnames=("a", "n", "b", "_a", "_b"),
                    lines=[37, 41, 44, 47, 48, 51, 54]),
}


@pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])
def test_function_objects(name):
    f = getattr(kn, name)
    expected = CODE_ATTRIBUTES[name]
    parameter = expected["varnames"][0]
    assert (f.__name__, f.__qualname__, f.__module__) == (name, name, "kavo.numpy")
    lines = f.__doc__.split("\n")
    assert len(lines) == 3 and lines[0] == f"{name}({parameter})" and lines[1] == ""
    word, rest = lines[2].split(" ", 1)
    assert word.isalpha() and rest == f"implementation of {name}"
    assert f.__globals__ is vars(kn)
    assert f.__defaults__ is None and f.__kwdefaults__ is None
    assert str(inspect.signature(f)) == f"({parameter})"
    code = f.__code__
    assert (code.co_name, code.co_qualname, code.co_filename) == (name, name, SOURCE)
    assert code.co_firstlineno == expected["first"]
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (1, 0, 0)
    assert code.co_nlocals == 5 and code.co_varnames == expected["varnames"]
    assert code.co_flags == inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS
    assert code.co_consts == (run_message(name),) and code.co_names == ("TypeError",)
    assert code.co_freevars == () and code.co_cellvars == ()
    assert code.co_exceptiontable == b""
    # The interpreter's own bytecode for the body, with `raise TypeError(message)` at each line.
    statement = raising_function.__code__.co_code
    assert code.co_code == statement + statement[2:] * 6 and len(code.co_code) == 156
    assert sorted({line for _, _, line in code.co_lines()}) == expected["lines"]
    assert [line for _, _, line in code.co_lines()][0] == expected["first"]


def run_message(name):
    return f"kavo.numpy.{name} is a native function; its code object cannot be run"


def raising_function(b):
    raise TypeError("message")


@pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])
@pytest.mark.parametrize("globals_", ["empty", "module"])
@pytest.mark.parametrize("traced", [False, True], ids=["untraced", "traced"])
def test_code_objects_raise_when_run(name, globals_, traced):
    code = getattr(kn, name).__code__
    function = types.FunctionType(code, {} if globals_ == "empty" else vars(kn))
    events = []

    def trace(frame, event, arg):
        if frame.f_code is code:
            events.append((event, frame.f_lineno))
        return trace

    sys.settrace(trace if traced else None)
    try:
        with pytest.raises(TypeError, match=f"^{run_message(name)}$") as info:
            function(np.zeros(2))
    finally:
        sys.settrace(None)
    last = traceback.extract_tb(info.value.__traceback__)[-1]
    first = code.co_firstlineno
    assert (last.filename, last.lineno, last.name) == (SOURCE, first, name)
    assert events == ([("call", first), ("line", first), ("exception", first), ("return", first)]
                      if traced else [])


@pytest.mark.parametrize("name", ["dct2dlt", "dlt2dct"])
def test_function_objects_pickle_and_copy_by_reference(name):
    f = getattr(kn, name)
    assert f.__reduce__() == name
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(f, protocol)) is f
    assert copy.copy(f) is f and copy.deepcopy(f) is f and copy.deepcopy([f])[0] is f


def test_function_objects_serve_a_process_pool():
    arrays = [np.arange(float(n)) for n in (0, 1, 5, 64)]
    with multiprocessing.Pool(2) as pool:
        results = {name: pool.map(getattr(kn, name), arrays) for name in ("dct2dlt", "dlt2dct")}
    for name, converted in results.items():
        assert [bit_list(r) for r in converted] == [bit_list(getattr(kn, name)(x)) for x in arrays]


def test_function_objects_own_a_reference_to_their_type():
    assert type(kn.dct2dlt) in gc.get_referents(kn.dct2dlt)
    # The function objects of a failed import die once the next import replaces them; each
    # gives its reference to the type back, so the type's count ends as after a clean import.
    counts = """
import gc, sys
try:
    import kavo.numpy
except LookupError:
    pass
gc.collect()
import kavo.numpy as kn
gc.collect()
t = type(kn.dct2dlt)
print(sum(type(o) is t for o in gc.get_objects()), sys.getrefcount(t))
"""
    failing = recording(register_body="""
        if len(calls) == 1:
            raise LookupError("first import fails")""")
    clean = run_python(recording() + counts).stdout.split()
    assert clean[0] == "2"
    assert run_python(failing + counts).stdout.split() == clean


def test_function_objects_as_class_attributes_are_not_bound():
    class Holder:
        convert = kn.dct2dlt

    assert Holder().convert is kn.dct2dlt


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    output = subprocess.run([nm, "-D", "--defined-only", kn.__file__],
                            capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in output.splitlines()] == ["PyInit_numpy"]


# ---- import failures ------------------------------------------------------------------------

# Runs in a fresh interpreter: `setup` prepares the failure, then kavo.numpy is imported and what
# happened is printed as JSON.
FAILING_IMPORT = """
import json, sys, traceback
{setup}
try:
    import kavo.numpy
except BaseException as exc:
    entries = [e for e in traceback.extract_tb(exc.__traceback__) if e.filename == "src/kavo/numpy"]
    entry = entries[0] if len(entries) == 1 else traceback.extract_tb(exc.__traceback__)[-1]
    # The import system drops the failed module; its namespace is the globals of the entry.
    tb = exc.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename != "src/kavo/numpy":
        tb = tb.tb_next
    failed = tb.tb_frame.f_globals if tb is not None else None
    print(json.dumps(dict(
        type=type(exc).__name__, message=str(exc),
        entry=[entry.filename, entry.lineno, entry.name],
        names=sorted(n for n in failed if not n.startswith("__")) if failed is not None else None,
        calls=globals().get("calls"))))
else:
    print(json.dumps(None))
"""

BLOCK = """
import importlib.abc
class Block(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == {name!r} or name.startswith({name!r} + "."):
            raise ImportError("blocked " + name)
sys.meta_path.insert(0, Block())
"""

# A stand-in kavo.generic that records the register calls.
RECORDING_GENERIC = """
import sys, types, kavo
calls = []
class Generic:
    def __init__(self, name):
        self.name = name
    def register(self, *args, **kwargs):
        calls.append([self.name, len(args), sorted(kwargs)])
        {register_body}
generic = types.ModuleType("kavo.generic")
for n in {names}:
    setattr(generic, n, Generic(n))
sys.modules["kavo.generic"] = kavo.generic = generic
"""
SIX = ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"]


def recording(names=SIX, register_body="pass"):
    return RECORDING_GENERIC.format(names=names, register_body=register_body)


@pytest.mark.parametrize("setup, exception, message, line, names, calls", [
    ("import functools; del functools.partial", "ImportError", "cannot import name partial",
     3, [], None),
    (BLOCK.format(name="numpy"), "ImportError", "blocked numpy", 5, ["partial"], None),
    (BLOCK.format(name="scipy"), "ImportError", "blocked scipy", 6, ["np", "partial"], None),
    ("import kavo; del sys.modules['kavo.generic'], kavo.generic\n" +
     BLOCK.format(name="kavo.generic"),
     "ImportError", "blocked kavo.generic", 8, ["np", "partial", "scipy"], None),
    (recording(register_body="raise LookupError('refused')"), "LookupError", "refused", 57,
     ["dct2dlt", "dlt2dct", "kavo", "np", "partial", "scipy"], [["dct", 2, []]]),
    (recording(names=["dct", "idct", "idct1", "dct2dlt", "dlt2dct"]), "AttributeError",
     "module 'kavo.generic' has no attribute 'dct1'", 59,
     ["dct2dlt", "dlt2dct", "kavo", "np", "partial", "scipy"], [["dct", 2, []], ["idct", 2, []]]),
    ("import scipy.fft; del scipy.fft.idct\n" + recording(), "AttributeError", "idct", 58,
     ["dct2dlt", "dlt2dct", "kavo", "np", "partial", "scipy"], [["dct", 2, []]]),
], ids=["no-partial", "no-numpy", "no-scipy", "no-generic", "register-raises", "no-dct1",
        "no-idct"])
def test_import_failures(setup, exception, message, line, names, calls):
    result = json.loads(run_python(FAILING_IMPORT.format(setup=setup)).stdout)
    assert result is not None, "the import succeeded"
    assert result["type"] == exception
    assert message in result["message"]
    assert result["entry"] == [SOURCE, line, "init kavo.numpy"]
    assert result["names"] == names
    assert result["calls"] == calls


def test_import_after_a_failed_import_runs_everything_again():
    out = run_python(recording(register_body="""
        if self.name == "idct1" and len(calls) < 6:
            raise LookupError("not yet")""") + """
try:
    import kavo.numpy
except LookupError:
    pass
import kavo.numpy as kn
import importlib; importlib.reload(kn)
print(len(calls), [c[0] for c in calls])
print(kn.__test__, kn.dct2dlt.__globals__ is vars(kn))
""").stdout.splitlines()
    assert out[0] == "10 ['dct', 'idct', 'dct1', 'idct1', 'dct', 'idct', 'dct1', 'idct1', " \
                     "'dct2dlt', 'dlt2dct']"
    assert out[1] == "{} True"


def test_registrations():
    out = run_python("""
import sys, types, functools, kavo
calls = []
class Generic:
    def __init__(self, name): self.name = name
    def register(self, *args, **kwargs):
        calls.append((self.name, args, kwargs))
        return "ignored"
generic = types.ModuleType("kavo.generic")
for n in ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"]:
    setattr(generic, n, Generic(n))
sys.modules["kavo.generic"] = kavo.generic = generic
import numpy as np, scipy.fft, importlib
import kavo.numpy as kn
del sys.modules["kavo.numpy"]
assert importlib.import_module("kavo.numpy") is kn
importlib.reload(kn)
assert [c[0] for c in calls] == ["dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"], calls
assert all(args[0] is np.ndarray and len(args) == 2 and kwargs == {}
           for _, args, kwargs in calls)
impl = [args[1] for _, args, _ in calls]
assert impl[0] is scipy.fft.dct and impl[1] is scipy.fft.idct
for p, f in [(impl[2], scipy.fft.dct), (impl[3], scipy.fft.idct)]:
    assert type(p) is functools.partial and p.func is f and p.args == ()
    assert p.keywords == {"type": 1} and type(p.keywords["type"]) is int
assert impl[2] is not impl[3]
assert impl[4] is kn.dct2dlt and impl[5] is kn.dlt2dct
print("ok")
""").stdout
    assert out.strip() == "ok"


# ---- creation and execution steps, driven through the module definition ---------------------

# Makes module objects from the module definition with any spec, as the import system would.
DEFINITION = """
import ctypes, importlib.util, sys
path = importlib.util.find_spec("kavo.numpy").origin
init = ctypes.PyDLL(path).PyInit_numpy
init.restype = ctypes.c_void_p
definition = init()
from_def = ctypes.pythonapi.PyModule_FromDefAndSpec2
from_def.restype = ctypes.py_object
from_def.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
exec_def = ctypes.pythonapi.PyModule_ExecDef
exec_def.restype = ctypes.c_int
exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
def create(spec):
    return from_def(definition, spec, 1013)
class Spec:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)
class NameOnce:
    # The interpreter reads `name` before the creation step does: only its first read works.
    reads = 0
    @property
    def name(self):
        NameOnce.reads += 1
        if NameOnce.reads > 1:
            raise AttributeError("name")
        return "kavo.numpy"
class LoaderRaises:
    name = "kavo.numpy"
    @property
    def loader(self):
        raise KeyError("loader")
"""


def test_creation_copies_the_spec_attributes():
    out = run_python(DEFINITION + """
import json
import os
# Keys the spec does not give keep the values that every new module object has.
defaults = {"__loader__": None, "__package__": None}
cases = [
    dict(name="kavo.numpy"),
    dict(name="kavo.numpy", loader=1, origin=None, parent="p", submodule_search_locations=None),
    dict(name="other", origin="o", submodule_search_locations=["here"]),
]
print(json.dumps([sorted((k, v) for k, v in vars(create(Spec(**c))).items()
                         if k not in ("__name__", "__doc__", "__spec__")) for c in cases]))
for spec in [NameOnce(), LoaderRaises()]:
    try:
        create(spec)
    except Exception as exc:
        print(type(exc).__name__, exc)
""").stdout.splitlines()
    assert json.loads(out[0]) == [
        [["__loader__", None], ["__package__", None]],
        [["__file__", None], ["__loader__", 1], ["__package__", "p"]],
        [["__file__", "o"], ["__loader__", None], ["__package__", None], ["__path__", ["here"]]],
    ]
    assert out[1:] == ["AttributeError name", "KeyError 'loader'"]


def test_execution_of_a_second_module_object_is_refused():
    out = run_python(DEFINITION + """
first, second = create(Spec(name="kavo.numpy")), create(Spec(name="kavo.numpy"))
assert exec_def(first, definition) == 0
try:
    exec_def(second, definition)
except RuntimeError as exc:
    print(exc, exc.__traceback__.tb_next)
assert create(Spec(name="anything")) is first
import importlib
print(importlib.import_module("kavo.numpy") is first, first.__test__)
""").stdout.splitlines()
    assert out == [
        "Module 'numpy' has already been imported. Re-initialisation is not supported. None",
        "True {}",
    ]


def test_module_entered_in_sys_modules_under_its_own_name():
    out = run_python(DEFINITION + """
sentinel = object()
other = create(Spec(name="other"))
assert exec_def(other, definition) == 0
print(sys.modules["kavo.numpy"] is other, "other" in sys.modules)
""").stdout.split()
    assert out == ["True", "False"]
    out = run_python(DEFINITION + """
sys.modules["kavo.numpy"] = sentinel = object()
other = create(Spec(name="other"))
assert exec_def(other, definition) == 0
print(sys.modules["kavo.numpy"] is sentinel)
""").stdout.split()
    assert out == ["True"]


SECOND_INTERPRETER = """
import _interpreters
interp = _interpreters.create("legacy")
error = _interpreters.exec(interp, "import kavo.numpy")
print(error.type.__name__ if error else None, error.msg if error else None, sep="|")
_interpreters.destroy(interp)
"""


def test_a_second_interpreter_is_refused():
    out = run_python("import kavo.numpy\n" + SECOND_INTERPRETER).stdout.strip()
    assert out == "ImportError|Interpreter change detected - this module can only be loaded " \
                  "into one interpreter per process."


def test_a_failed_first_creation_still_binds_the_interpreter():
    out = run_python(DEFINITION + """
try:
    create(LoaderRaises())
except KeyError:
    pass
""" + SECOND_INTERPRETER).stdout.strip()
    assert out.startswith("ImportError|Interpreter change detected")


DEBUG_INTERPRETER = shutil.which("python3.14d") or shutil.which("python3.14-dbg")


@pytest.mark.skipif(DEBUG_INTERPRETER is None, reason="no debug interpreter (python3.14-dbg)")
def test_function_objects_under_the_debug_interpreter():
    # The debug interpreter checks code objects and line tables as it reads them and aborts on a
    # malformed one. SciPy does not load into it, so a stand-in scipy.fft serves the import.
    code = """
import dis, inspect, sys, traceback, types
scipy = types.ModuleType("scipy")
scipy.fft = types.ModuleType("scipy.fft")
scipy.fft.dct = scipy.fft.idct = lambda x, type=2: x
sys.modules.update({"scipy": scipy, "scipy.fft": scipy.fft})
import numpy as np
import kavo.numpy as kn
for f in (kn.dct2dlt, kn.dlt2dct):
    code = f.__code__
    print(inspect.signature(f), sorted({l for _, _, l in code.co_lines()}))
    list(code.co_positions())
    dis.dis(code, file=open("/dev/null", "w"))
    code.replace(co_name="copy")
    try:
        types.FunctionType(code, {})(1)
    except TypeError as exc:
        print(exc)
    for bad in ((), (np.zeros((2, 2)),)):
        try:
            f(*bad)
        except Exception as exc:
            traceback.format_exception(exc)
print(kn.dct2dlt(np.arange(3.0)))
"""
    result = subprocess.run([DEBUG_INTERPRETER, "-X", "dev", "-c", code], capture_output=True,
                            text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "(b) [17, 21, 24, 27, 28, 31, 34]",
        run_message("dct2dlt"),
        "(a) [37, 41, 44, 47, 48, 51, 54]",
        run_message("dlt2dct"),
        "[-1.33333333  2.          5.33333333]",
    ]


OTHER_VERSION = os.environ.get("KAVO_OTHER_VERSION_PACKAGE")


@pytest.mark.skipif(not OTHER_VERSION, reason="KAVO_OTHER_VERSION_PACKAGE names no test build")
@pytest.mark.parametrize("warnings, expected", [
    ("default", "warned"), ("error", "failed"),
])
def test_version_warning(warnings, expected):
    # A build for 3.13 meets this 3.14 interpreter.
    result = subprocess.run([sys.executable, "-W", f"{warnings}::RuntimeWarning", "-c", """
import sys, traceback, warnings
try:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(sys.argv[1], RuntimeWarning)
        import kavo.numpy
except RuntimeWarning as exc:
    names = [e.name for e in traceback.extract_tb(exc.__traceback__)]
    print("failed", exc, "init kavo.numpy" in names)
else:
    print("warned", *[str(w.message) for w in caught], kavo.numpy.__test__)
""", warnings], capture_output=True, text=True, timeout=120,
        env={**os.environ, "PYTHONPATH": os.pathsep.join([OTHER_VERSION, *sys.path])})
    message = ("compile time Python version 3.13 of module 'kavo.numpy' does not match "
               f"runtime version {sys.version_info.major}.{sys.version_info.minor}")
    assert result.stdout.strip() == {
        "warned": f"warned {message} {{}}",
        "failed": f"failed {message} False",
    }[expected], result.stderr
