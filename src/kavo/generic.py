"""Generic functions of kavo, dispatched on the type of their first argument.

Each of the nine functions here (`dct`, `idct`, `dct1`, `idct1`, `dct2dlt`, `dlt2dct`,
`cheb2leg`, `leg2cheb`, `convert`) has the signature of its NumPy implementation and holds a table of
implementations keyed by argument type. A call looks up the type of its first argument, given
by position or by keyword, along that type's method resolution order, so a subclass uses its
base class's implementation unless it has one of its own, and passes the arguments on
unchanged, the first one by position.

Backends register their implementations when they are imported: `kavo.numpy` registers the
NumPy ones for `numpy.ndarray`. It is imported on first use, when a call meets a type from the
`numpy` package that has no implementation yet, so `kavo.dct2dlt(numpy_array)` works right
after `import kavo`.

The call and its per-type cache are compiled (the base class kavo._dispatch.Dispatcher), so a
generic function costs little more than a direct call of its implementation; where that module
is not built, `_PythonDispatcher` does the same in Python. The generic functions and what is
registered with them outlive a reload of this module.

Conventions shared by the functions:

DCT-side coefficients of a polynomial f = sum_k c_k T_k (T_k the Chebyshev polynomials of the
first kind) are the vector b with b_0 = c_0 and b_k = c_k / 2 for k >= 1.

Legendre coefficients of f = sum_k a_k P_k (P_k the Legendre polynomials) are the vector a.

From samples to DCT-side coefficients: take N >= 2 samples f_j = f(cos(pi j / (N - 1))),
j = 0, ..., N - 1 (the Chebyshev extreme points, from 1 down to -1), and their type-1 DCT
y = dct1(f), with SciPy's scaling
    y_k = f_0 + (-1)^k f_(N-1) + 2 sum_{j=1}^{N-2} f_j cos(pi j k / (N - 1)).
Then
    b_k = y_k / (2 (N - 1))    for k < N - 1,
    b_(N-1) = y_(N-1) / (4 (N - 1)),
which is exact, up to rounding, for every polynomial of degree below N, and gives the
coefficients of the interpolating polynomial for any other f.
"""

import _thread

__all__ = [
    "GenericFunction", "dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct", "cheb2leg", "leg2cheb",
    "convert",
]

# Top-level package of an argument's type -> the kavo modules whose imports register the
# implementations for that package's types, in the order they are imported.
_BACKENDS = {"numpy": ("kavo.numpy", "kavo._convert"), "dask": ("kavo._dask",)}
# The functions each backend implements; a call loads only the backends of its own function, so
# that a conversion never imports kavo.numpy, which imports SciPy (slow, and a lock that a child
# made by fork while another thread held it would wait on for good).
_IMPLEMENTS = {
    "kavo.numpy": frozenset({"dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct"}),
    "kavo._convert": frozenset({"cheb2leg", "leg2cheb", "convert"}),
    "kavo._dask": frozenset({"cheb2leg", "leg2cheb", "convert"}),
}
# The backends that are extension modules: one found anywhere else (a folder that imports as a
# namespace package, a stray source file) is refused, since its functions would be missing.
_COMPILED_BACKENDS = frozenset({"kavo.numpy", "kavo._convert"})

# importlib.reload runs this module again in the namespace it already has. What a run of it
# registers or loads is kept from the first run: kavo.numpy registers its implementations once
# per process (importing or reloading it again runs nothing), so new, empty generic functions
# would stay without them for good.
#
# Backends imported successfully by a dispatch; a set, so two threads adding at once is harmless.
_loaded_backends: set[str] = globals().get("_loaded_backends", set())
# The module's generic functions by full name, such as "kavo.dct2dlt" (see _generic_function).
_functions: dict[str, GenericFunction] = globals().get("_functions", {})


class _PythonDispatcher:
    """The call and the type cache of a generic function, written in Python.

    The same steps as kavo._dispatch.Dispatcher, the compiled base class of `GenericFunction`,
    which is used in its place where that module is missing (a source tree without a build).
    """

    def __init__(self):
        # (registry, cache): both dicts from type to implementation. `register` replaces the
        # pair as a whole under the lock and never changes a registry in place, so a dispatch
        # that read one pair fills only the cache belonging to the registry it looked in.
        self._state = ({}, {})

    def __call__(self, /, *args, **kwargs):
        if not args:
            return self._no_argument(**kwargs)
        cls = type(args[0])
        impl = self._find(cls)
        if impl is None:
            impl = self._dispatch(cls)
        return impl(*args, **kwargs)

    def _find(self, cls):
        registry, cache = self._state
        impl = cache.get(cls)
        if impl is None:
            for base in cls.__mro__:
                impl = registry.get(base)
                if impl is not None:
                    if len(cache) < _CACHE_LIMIT:
                        cache[cls] = impl
                    break
        return impl


# The compiled dispatcher where it is built. Only its absence falls back to the Python one: a
# module that is there but fails to load makes the import of kavo fail with that error.
try:
    from kavo._dispatch import CACHE_LIMIT as _CACHE_LIMIT
    from kavo._dispatch import Dispatcher as _Dispatcher
except ModuleNotFoundError as exc:
    if exc.name != "kavo._dispatch":
        raise
    # A dispatch cache holds at most this many types, so that classes made on the fly do not
    # pile up.
    _CACHE_LIMIT = 256
    _Dispatcher = _PythonDispatcher  # type: ignore[misc, assignment]


def _type_name(cls):
    module = getattr(cls, "__module__", None)
    name = getattr(cls, "__qualname__", None) or cls.__name__
    if not isinstance(module, str) or module == "builtins":
        return name
    return f"{module}.{name}"


def _backends_for(cls, name):
    """The backend modules that implement the function `name` ("cheb2leg") for the first class
    in cls's MRO that comes from a package with some."""
    for base in cls.__mro__:
        module = getattr(base, "__module__", None)
        if isinstance(module, str):
            backends = _BACKENDS.get(module.partition(".")[0])
            if backends is not None:
                return tuple(b for b in backends if name in _IMPLEMENTS[b])
    return ()


def _load_backend(backend, generic, cls):
    # No lock is held here: the backend's import calls `register` on these generic functions.
    import importlib

    try:
        module = importlib.import_module(backend)
        if backend in _COMPILED_BACKENDS:
            _check_compiled(module)
    except Exception as exc:
        raise ImportError(
            f"{generic._full_name()}() needs the backend {backend} "
            f"for type {_type_name(cls)}, and importing it failed",
            name=backend,
        ) from exc
    _loaded_backends.add(backend)


def _check_compiled(module):
    """Raises ImportError unless `module` was loaded from a compiled extension module."""
    import importlib.machinery

    spec = getattr(module, "__spec__", None)
    origin = getattr(spec, "origin", None)
    if not isinstance(origin, str) or not origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
        where = "a namespace package" if origin is None else repr(origin)
        raise ImportError(
            f"{module.__name__} is an extension module, but was found as {where}; build the "
            f"package (pip install . or tools/dev-build) and put the build on the import path",
            name=module.__name__,
        )


class _Signature:
    """`__signature__` of a generic function: an inspect.Signature made from its `_parameters`
    on first use (so that `import kavo` needs no inspect); None, which lets inspect look
    further, for a function without them and on the class."""

    def __get__(self, function, owner=None):
        if function is None or function._parameters is None:
            return None
        made = function.__dict__.get("_signature")
        if made is None or made[0] is not function._parameters:
            made = function._signature = (function._parameters, _make_signature(function._parameters))
        return made[1]


def _make_signature(parameters):
    import inspect

    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    made = []
    for parameter in parameters:
        if parameter == "*":
            kind = inspect.Parameter.KEYWORD_ONLY
        else:
            name, default = (parameter, inspect.Parameter.empty) if isinstance(parameter, str) else parameter
            made.append(inspect.Parameter(name, kind, default=default))
    return inspect.Signature(made)


def _parameter_list(parameters):
    """The parameters as a def writes them, such as "c, axis=-1, *, out=None"."""
    return ", ".join(p if isinstance(p, str) else f"{p[0]}={p[1]!r}" for p in parameters)


class GenericFunction(_Dispatcher):
    """A function that calls the implementation registered for the type of its first argument.

    A call ``f(x, *args, **kwargs)`` looks up ``type(x)`` along its method resolution order, so
    a subclass uses its base class's implementation unless it has one of its own, and passes
    every argument on unchanged. What a lookup finds is cached for up to 256 types per function;
    `register` empties the cache.

    Parameters
    ----------
    name : str
        The dotted name callers know the function by, such as "kavo.dct2dlt".
    doc : str, optional
        The docstring.

    Notes
    -----
    A type from a package listed in ``_BACKENDS`` (NumPy's) that has no implementation yet
    imports that package's kavo backends on first use, which register theirs. Generic functions
    are pickled and copied by name, like module-level functions.

    The generic functions of this module have the signatures of their NumPy implementations
    (``inspect.signature`` shows them) and take their first argument by keyword too, as in
    ``kavo.cheb2leg(c=x)``: the call dispatches on its value, which the implementation gets as
    its first positional argument.
    """

    __signature__ = _Signature()
    # The parameters, as in _PARAMETERS, of a function whose signature is known; else None.
    _parameters = None

    def __init__(self, name, doc=None):
        super().__init__()
        self.__module__, _, self.__name__ = name.rpartition(".")
        self.__qualname__ = self.__name__
        self.__doc__ = doc
        self._lock = _thread.allocate_lock()

    def register(self, cls, impl):
        """Register `impl` as the implementation for `cls` and its subclasses.

        A second registration for the same class replaces the first.

        Parameters
        ----------
        cls : type
            The class whose instances, as first argument, select `impl`.
        impl : callable
            Called with the generic function's arguments, unchanged.

        Returns
        -------
        callable
            `impl`.

        Raises
        ------
        TypeError
            If `cls` is not a class or `impl` is not callable.
        """
        if not isinstance(cls, type):
            raise TypeError(
                f"{self._full_name()}.register() takes a class as first argument, "
                f"not {_type_name(type(cls))}"
            )
        if not callable(impl):
            raise TypeError(
                f"{self._full_name()}.register() takes a callable implementation, "
                f"not {_type_name(type(impl))}"
            )
        # The lock keeps two registrations from building on the same old registry; the pair is
        # replaced as a whole (see _PythonDispatcher).
        with self._lock:
            registry = dict(self._state[0])
            registry[cls] = impl
            self._state = (registry, {})
        return impl

    @property
    def registry(self):
        """A snapshot of the registered implementations, as a dict from type to implementation."""
        return dict(self._state[0])

    def dispatch(self, cls):
        """The implementation that a call with an argument of type `cls` would use.

        Parameters
        ----------
        cls : type

        Returns
        -------
        callable

        Raises
        ------
        TypeError
            If `cls` is not a class or has no implementation.
        ImportError
            If the backend for `cls` fails to import.
        """
        if not isinstance(cls, type):
            raise TypeError(
                f"{self._full_name()}.dispatch() takes a class, not {_type_name(type(cls))}"
            )
        return self._dispatch(cls)

    def __repr__(self):
        registry = self._state[0]
        if not registry:
            return f"<generic function {self._full_name()}; no implementations registered>"
        listing = self._listing(registry)
        return f"<generic function {self._full_name()}; implementations for {listing}>"

    def __reduce__(self):
        # Pickled and copied by name, like a module-level function.
        return self.__qualname__

    def _full_name(self):
        return f"{self.__module__}.{self.__qualname__}"

    @staticmethod
    def _listing(registry):
        return ", ".join(_type_name(cls) for cls in registry)

    # The dispatcher's call comes here when it has no positional arguments (with the keyword
    # ones) or finds no implementation.

    def _no_argument(self, /, **kwargs):
        # A call without positional arguments: the first one may come by keyword.
        if self._parameters is None:
            raise TypeError(f"{self._full_name()}() takes at least one positional argument")
        first = self._parameters[0]
        if first not in kwargs:
            raise TypeError(f"{self._full_name()}() missing 1 required positional argument: {first!r}")
        return self(kwargs.pop(first), **kwargs)

    def _dispatch(self, cls):
        impl = self._find(cls)
        if impl is not None:
            return impl
        missing = [b for b in _backends_for(cls, self.__name__) if b not in _loaded_backends]
        if missing:
            for backend in missing:
                _load_backend(backend, self, cls)
            impl = self._find(cls)
            if impl is not None:
                return impl
        registry = self._state[0]
        if registry:
            listing = f"types with an implementation: {self._listing(registry)}"
        else:
            listing = "no type has one yet (a NumPy array loads the NumPy backend kavo.numpy)"
        raise TypeError(
            f"{self._full_name()}() has no implementation for type {_type_name(cls)}; {listing}"
        )


# The parameters of the generic functions, those of their NumPy implementations (SciPy's
# scipy.fft.dct and idct, those with type=1 bound, kavo.numpy's and kavo._convert's): names
# alone, (name, default) pairs, and "*" where the keyword-only ones begin.
_DCT_OPTIONS = (
    ("n", None), ("axis", -1), ("norm", None), ("overwrite_x", False), ("workers", None),
    ("orthogonalize", None),
)
_CONVERSION_OPTIONS = (("axis", -1), "*", ("out", None), ("workers", None), ("method", "auto"), ("transpose", False))
_PARAMETERS = {
    "dct": ("x", ("type", 2), *_DCT_OPTIONS),
    "idct": ("x", ("type", 2), *_DCT_OPTIONS),
    "dct1": ("x", "*", *_DCT_OPTIONS),
    "idct1": ("x", "*", *_DCT_OPTIONS),
    "dct2dlt": ("b",),
    "dlt2dct": ("a",),
    "cheb2leg": ("c", *_CONVERSION_OPTIONS),
    "leg2cheb": ("a", *_CONVERSION_OPTIONS),
    "convert": ("c", "source", "target", *_CONVERSION_OPTIONS),
}


def _generic_function(name, doc):
    """The module's generic function `name` ("dct"), with the signature of _PARAMETERS and the
    docstring `doc` under it: made on the first run of the module and kept, with its
    registrations, when the module runs again (importlib.reload). A kept function takes the
    class, the parameters and the docstring of the run at hand."""
    parameters = _PARAMETERS[name]
    doc = f"{name}({_parameter_list(parameters)})\n\n{doc}"
    function = _functions.get(f"kavo.{name}")
    if function is None:
        function = _functions[f"kavo.{name}"] = GenericFunction(f"kavo.{name}", doc)
    else:
        function.__class__ = GenericFunction
        function.__doc__ = doc
    function._parameters = parameters
    return function


_SAMPLES = """\
Samples f_j = f(cos(pi j / (N - 1))), j = 0, ..., N - 1, of a polynomial of degree below N
(N >= 2) and its DCT-side coefficients b are related by
    b = dct1(f) / (2 (N - 1)), then b[N-1] /= 2
    b = idct1(f),              then b[N-1] /= 2
    f = dct1(b with b[N-1] doubled)
"""

_DCT_SIDE = """\
DCT-side coefficients: for f = sum_k c_k T_k (T_k the Chebyshev polynomials of the first kind),
b_0 = c_0 and b_k = c_k / 2 for k >= 1. Legendre coefficients: for f = sum_k a_k P_k (P_k the
Legendre polynomials), the a_k themselves.
"""

dct = _generic_function(
    "dct",
    """\
Discrete cosine transform of x.

For numpy.ndarray this is scipy.fft.dct with all its arguments and SciPy's scaling (type 2 by
default). With type 2, the samples f_j = f(cos(pi (j + 1/2) / N)), j = 0, ..., N - 1, at the
Chebyshev roots of a polynomial f of degree below N give its DCT-side coefficients as
dct(f) / (2 N), with no special first or last entry.
""",
)

idct = _generic_function(
    "idct",
    """\
Inverse discrete cosine transform of x.

For numpy.ndarray this is scipy.fft.idct with all its arguments and SciPy's scaling (type 2 by
default), so that idct(dct(x)) is x up to rounding.
""",
)

dct1 = _generic_function(
    "dct1",
    f"""\
Type-1 discrete cosine transform of x.

For numpy.ndarray this is scipy.fft.dct with type=1, its other arguments by keyword, and SciPy's
scaling: for x of length N >= 2,
    y_k = x_0 + (-1)^k x_(N-1) + 2 sum_{{j=1}}^{{N-2}} x_j cos(pi j k / (N - 1)).

{_SAMPLES}""",
)

idct1 = _generic_function(
    "idct1",
    f"""\
Inverse type-1 discrete cosine transform of x.

For numpy.ndarray this is scipy.fft.idct with type=1, its other arguments by keyword, and
SciPy's scaling: dct1(x) / (2 (N - 1)) for x of length N >= 2, so that idct1(dct1(x)) is x up
to rounding.

{_SAMPLES}""",
)



def _conversion(name, what, x, y, identity, inverse):
    return _generic_function(name, f"""\
{what[0].upper()}{what[1:]}.

Returns a new vector {y} of the same length n with
    {identity};
{x} is left unchanged. For numpy.ndarray, {x} is a one-dimensional, C-contiguous float64 array,
the result a float64 array, and the conversion costs O(n^2) operations, with the same results
bit for bit on every machine and build. {inverse} is its inverse, up to rounding.

{_DCT_SIDE}
{_SAMPLES}""")


dct2dlt = _conversion(
    "dct2dlt", "Legendre coefficients of the polynomial with DCT-side coefficients b",
    "b", "a", "sum_k a_k P_k = sum_k c_k T_k", "dlt2dct",
)
dlt2dct = _conversion(
    "dlt2dct", "DCT-side coefficients of the polynomial with Legendre coefficients a",
    "a", "b", "sum_k c_k T_k = sum_k a_k P_k", "dct2dlt",
)


_CONVERSION_ON_AXES = """\
{title}

Returns the coefficients {y} of {identity}
for every one-dimensional slice of {x} along `axis`, where T_k are the Chebyshev polynomials of
the first kind and P_k the Legendre polynomials (the conventions of numpy.polynomial.chebyshev
and numpy.polynomial.legendre).

Parameters
----------
{x} : array_like
    {what} coefficients, lowest degree first along `axis`. Arrays of bool and integers are
    converted as float64; float16, float32, float64, complex64 and complex128 arrays keep their
    type: they are computed in float64 and rounded once, real and imaginary parts separately.
    Other dtypes (object, datetime, strings, longdouble) are a TypeError. Any strides, byte
    order and alignment are accepted; {x} itself is left unchanged (unless it is `out`).
axis : int, optional
    The axis the coefficients run along; negative values count from the end. Default -1.
out : ndarray, optional
    An array of the result's shape and dtype that receives the result; it may be {x} itself or
    overlap it. A call stopped by a signal handler that raises (KeyboardInterrupt for Ctrl-C,
    seen within a fraction of a second on the main thread) may have written part of `out`.
workers : int, optional
    The most threads to use. Counts are taken against the CPUs this process may run on,
    os.process_cpu_count(): negative values count back from it (-1 for all), larger ones are
    that number. Default: the value set by kavo.set_workers, 1 if none is. Small conversions
    use one thread.
    The result is the same, bit for bit, for every number of workers.
method : {{"auto", "direct", "fmm"}}, optional
    How the conversion is computed. Default "auto".

    "direct"
        The direct O(n^2) conversion, about n^2/4 multiply-adds per slice of length n, each
        operation rounded once: the bit-reproducible method, with the same results bit for bit
        on every machine and build. Reproducible, not more accurate: its rounding errors grow
        with n, to a normwise error of about 2e-15 at n = 1024, 1e-14 at 16384 and 2e-14 at
        65536 for cheb2leg (leg2cheb: 1e-15, 4e-15, 1e-14), measured against binary128 on
        random inputs.
    "fmm"
        A fast multipole method, O(n) operations per slice, with normwise error
        max|y - y*| / max|y*| <= 3e-15 against the exact product y* of each slice (measured:
        3e-16 to 8e-16 for n from 256 to 65536, in both directions). For a given build and
        processor its results depend on the input alone: not on `workers`, the shape of the
        array or what ran before. Slices of at most 128
        coefficients, too short for the method, get the bits of "direct".
    "auto"
        "direct" for slices shorter than a crossover length, where it is at least as fast, and
        "fmm" from there on; the crossover (a few hundred coefficients) is measured for each
        direction. So "auto" is bit-exact below the crossover only.

    With transpose=True the methods are those of kavo.convert for the pair.
transpose : bool, optional
    False (default): {y} = A {x}, with A the matrix of the conversion (A[m, k] the coefficient
    of {target_m} in {source_k}; upper triangular). True: A^T {x}, the adjoint, which discrete
    transforms and gradients need (see kavo.convert). It is computed as kavo.convert computes
    it for the pair ({pair}), not by the kernels of {kernel}.

Returns
-------
{y} : ndarray
    The {result} coefficients, of the shape of {x}; `out` if it is given.

Raises
------
TypeError
    For a dtype without a conversion, an `out` that is not an array or has another dtype, a
    non-integer `axis` or `workers`, a `transpose` that is not True or False.
ValueError
    For a 0-d array, an `out` of another shape or read-only, workers=0, an unknown method.
numpy.exceptions.AxisError
    For an axis out of range.
MemoryError
    When the working buffers, or the plan of "fmm", cannot be allocated.

See Also
--------
{inverse} : the inverse conversion, up to rounding.
{kernel} : the same conversion on DCT-side coefficients.

Notes
-----
The DCT-side coefficients b of the Chebyshev series are b_0 = c_0 and b_k = c_k * 0.5 for
k >= 1, multiplied in float64 (exact unless c_k is subnormal). With method="direct", and with
"auto" below its crossover, every float64 slice of the result has exactly the bits of
{bits} (transpose=False).

"fmm" needs a plan for each length and direction, of about 17 n doubles, which takes a few
times as long to make as converting one slice; the most recently used plans are kept for later
calls, up to 256 MiB in all.

Examples
--------
>>> import numpy as np, kavo
>>> kavo.{name}(np.array({example_in}))  # {example_note}
array({example_out})
"""


def _conversion_on_axes(name, **fields):
    return _generic_function(name, _CONVERSION_ON_AXES.format(name=name, **fields))


cheb2leg = _conversion_on_axes(
    "cheb2leg", x="c", y="a", title="Legendre coefficients of a Chebyshev series.",
    identity="sum_k a_k P_k = sum_k c_k T_k", what="Chebyshev", result="Legendre",
    inverse="leg2cheb", kernel="dct2dlt", bits="kavo.dct2dlt(b) for the slice's b",
    target_m="P_m", source_k="T_k", pair="kavo.Chebyshev(), kavo.Legendre()",
    example_in="[0.0, 0.0, 1.0]", example_note="T_2 = (4 P_2 - P_0) / 3",
    example_out="[-0.33333333,  0.        ,  1.33333333]",
)
leg2cheb = _conversion_on_axes(
    "leg2cheb", x="a", y="c", title="Chebyshev coefficients of a Legendre series.",
    identity="sum_k c_k T_k = sum_k a_k P_k", what="Legendre", result="Chebyshev",
    inverse="cheb2leg", kernel="dlt2dct",
    target_m="T_m", source_k="P_k", pair="kavo.Legendre(), kavo.Chebyshev()",
    bits="kavo.dlt2dct(a) with its entries 1, 2, ... multiplied by 2.0",
    example_in="[0.0, 0.0, 1.0]", example_note="P_2 = (3 T_2 + T_0) / 4",
    example_out="[0.25, 0.  , 0.75]",
)

convert = _generic_function(
    "convert",
    """\
Coefficients of a polynomial in one classical orthogonal basis, in another.

Returns the coefficients b of f = sum_m b_m q_m, where f = sum_k c_k p_k, for every
one-dimensional slice c of the array along `axis`; p is the basis `source`, q the basis
`target`. So b = A c, with A[m, k] the coefficient of q_m in p_k: an upper triangular matrix,
since p_k has degree k. With transpose=True the result is A^T c instead.

The bases, all on [-1, 1], with their weights w:

    kavo.Chebyshev()            T_n                 w = (1 - x^2)^(-1/2)
    kavo.ChebyshevU()           U_n                 w = (1 - x^2)^(1/2)
    kavo.Legendre()             P_n                 w = 1
    kavo.Ultraspherical(lam)    C_n^(lam)           w = (1 - x^2)^(lam - 1/2), lam > -1/2, lam != 0
    kavo.Jacobi(alpha, beta)    P_n^(alpha, beta)   w = (1 - x)^alpha (1 + x)^beta, alpha, beta > -1

each in the standard normalisation of DLMF 18.3 (T_n(1) = 1, U_n(1) = n + 1, P_n(1) = 1,
C_n^(lam)(1) = (2 lam)_n / n!, P_n^(alpha, beta)(1) = (alpha + 1)_n / n!), or, made with
orthonormal=True, divided by sqrt(h_n), h_n = integral of w p_n^2 over [-1, 1], so that it is
orthonormal with respect to w: the coefficients then are sqrt(h_n) times the standard ones.
Chebyshev T coefficients are the standard c of f = sum_k c_k T_k, as kavo.cheb2leg takes them
(not the DCT-side b of kavo.dct2dlt). The bases' docstrings give their norms.

Parameters
----------
c : array_like
    Coefficients in `source`, lowest degree first along `axis`. Dtypes as for kavo.cheb2leg:
    bool and integers become float64; float16, float32, float64, complex64 and complex128 keep
    their type, computed in float64 and rounded once, real and imaginary parts separately.
source, target : kavo.Basis
    The basis of `c` and that of the result.
axis : int, optional
    The axis the coefficients run along; negative values count from the end. Default -1.
out : ndarray, optional
    An array of the result's shape and dtype that receives the result; it may be `c` itself
    or overlap it. A call stopped by a signal handler that raises (KeyboardInterrupt for Ctrl-C)
    may have written part of it.
workers : int, optional
    The most threads to use, as for kavo.cheb2leg (default: kavo.set_workers's value, 1 if
    none is set). The result is the same, bit for bit, for every number of workers.
method : {"auto", "direct", "fmm"}, optional
    How the conversion is computed. Default "auto".

    "direct"
        Every dense step of the conversion summed in O(n^2) operations per slice, in one fixed
        order: the same bits for every shape, layout, batch, number of workers and instruction
        set. Reproducible, not more accurate than "fmm".
    "fmm"
        The dense steps by a fast multipole method: O(n) operations per slice. For a given
        build and processor the bits depend on the slice alone, not on `workers`, the shape of
        the array or what ran before. Slices too short for the method get the bits of "direct".
    "auto"
        "direct" below a crossover length measured for the pair, "fmm" from there on.

    A conversion with no dense step (a raise of a parameter by an integer, such as
    Chebyshev -> ChebyshevU or Ultraspherical(lam) -> Ultraspherical(lam + 1), and its
    orthonormal variants) takes O(n) operations and the same bits by every method.
    Chebyshev() -> Legendre() and Legendre() -> Chebyshev(), standard and not transposed, are
    kavo.cheb2leg and kavo.leg2cheb, with their methods, crossovers and bits.
transpose : bool, optional
    False (default): b = A c. True: b = A^T c, the transpose, which is the adjoint: for every
    x and y, sum(x * convert(y, p, q)) = sum(convert(x, p, q, transpose=True) * y) up to
    rounding. It is what the derivatives of a conversion and the discrete transforms built on
    one need: the gradient of a loss L(b), b = convert(c, p, q), is
    dL/dc = convert(dL/db, p, q, transpose=True); and where V holds the values of q_m at some
    points (samples f = V b), the samples of the source series are V A c, whose transpose,
    A^T V^T, takes weighted samples back to source coefficients. Note that A^T is not the
    reverse conversion convert(., q, p), which is A^-1.

Returns
-------
b : ndarray
    The coefficients in `target` (A^T c with transpose=True), of the shape of `c`; `out` if it
    is given.

Raises
------
TypeError
    For a `source` or `target` that is not a basis, a `transpose` that is not True or False,
    and what kavo.cheb2leg refuses: a dtype without a conversion, an `out` that is not an array
    or has another dtype, a non-integer `axis` or `workers`.
ValueError
    As for kavo.cheb2leg: a 0-d array, an `out` of another shape or read-only, workers=0, an
    unknown method.
numpy.exceptions.AxisError
    For an axis out of range.
MemoryError
    When the working buffers or the plan cannot be allocated.

All of them come before any work, and leave `out` as it was. The bases check their own
parameters when they are made: a parameter out of range or not finite is a ValueError there
(lam = 0 points to kavo.Chebyshev(), the limit), a bool or a string a TypeError.

Notes
-----
Accuracy. The result is b = A c up to rounding errors of the order of
eps * || |A| |c| ||_inf (eps = 2^-52), for both methods. Where parameters differ much (say
Ultraspherical(3.5) -> Ultraspherical(0.001)), A and its inverse have large norms, and the
error relative to the result grows with mu = || |A| |c| ||_inf / || A c ||_inf.

Plans. Each (source, target, transpose, method) needs a plan for each length: O(n) memory,
made on first use and kept for later calls in the cache that kavo.set_plan_cache_limit bounds,
with the plans of kavo.cheb2leg's "fmm".

Examples
--------
>>> import numpy as np, kavo
>>> kavo.convert(np.array([0.0, 0.0, 1.0]), kavo.Chebyshev(), kavo.ChebyshevU())  # T_2 = (U_2 - U_0) / 2
array([-0.5,  0. ,  0.5])
>>> kavo.convert(np.array([1.0, 0.0]), kavo.Legendre(), kavo.Legendre(orthonormal=True))  # P_0 = sqrt(2) P~_0
array([1.41421356, 0.        ])
""",
)


def _sequence_implementation(name):
    """`name` for lists and tuples until the NumPy backend is loaded: loads kavo._convert, whose
    import registers the compiled implementation in this one's place, and calls that."""

    def convert(*args, **kwargs):
        import kavo._convert

        return getattr(kavo._convert, name)(*args, **kwargs)

    convert.__name__ = convert.__qualname__ = name
    return convert


# Lists and tuples of numbers are converted as NumPy converts them, right after `import kavo`.
for _function in (cheb2leg, leg2cheb, convert):
    for _cls in (list, tuple):
        if _cls not in _function.registry:
            _function.register(_cls, _sequence_implementation(_function.__name__))
del _function, _cls
