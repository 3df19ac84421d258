"""A hostile caller of kavo.cheb2leg, kavo.leg2cheb and kavo.convert, for a bounded time.

Each case, made from its own seed, calls one of the three functions (the module's or the generic
one; convert between random bases; any of them with transpose=) with random shapes, layouts
(negative, zero and broadcast strides, Fortran order, slices, unaligned data), dtypes (those
converted, those refused, byte-swapped ones), axes, worker counts, methods, ways of passing `out`
and hooks that resize, retype or rebind the arrays while the arguments are converted (__index__ of
axis and workers, __array__ of the argument). Every call must either raise TypeError, ValueError,
AxisError, RuntimeError or MemoryError with a message that starts with the function's name
("kavo.cheb2leg()" ...) or is one Python or NumPy give, or return the bits of the one-dimensional
function applied to each slice (method "direct", or "fmm" of each contiguous slice for fmm). Calls
whose arguments are all valid must succeed, calls with an invalid one must fail, and a failed call
must leave `out` as it was.

    python tests/fuzz/api_fuzz.py [--seconds 30] [--seed S] [--count N]

The cases run in a child process, which records the seed of the case at hand in a shared page
before each call: a crash (a signal, or a sanitizer's report) is reported with that seed. Exit
status 0 when every call behaved, 1 otherwise; the line to run the failing case again is printed.
"""

import argparse
import collections
import mmap
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import kavo
import kavo._convert as kc

CHILD = "--child-seed-file"
MISBEHAVED = 3  # the child's status when a call misbehaved (it has said how)

ALLOWED = (TypeError, ValueError, RuntimeError, MemoryError)  # AxisError is a ValueError
# Messages of Python and NumPy that a call may pass on without the function's name.
STANDARD = [re.compile(p) for p in (
    r"^axis -?\d+ is out of bounds for array of dimension \d+$",
    r"^'[\w.]+' object cannot be interpreted as an integer$",
    r"^hook raised$",
    r"^Unable to allocate ",
)]


# The bases convert is called with: every kind of step (banded, running sums, one dense step, a
# chain), both normalisations, and the pair that takes cheb2leg's path.
BASES = [kavo.Chebyshev(), kavo.Legendre(), kavo.ChebyshevU(), kavo.Ultraspherical(1.5),
         kavo.Ultraspherical(-0.25, orthonormal=True), kavo.Jacobi(2.3, -0.7), kavo.Jacobi(0.5, 0.5),
         kavo.Legendre(orthonormal=True)]

# ---- the pieces of a case ------------------------------------------------------------------------

class Index:
    """An axis or a worker count whose __index__ first runs a hook."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value

    def __repr__(self):
        return f"Index({self.value!r}, {self.hook!r})"


class ArrayLike:
    """An argument whose __array__ first runs a hook, then hands out its array."""

    def __init__(self, array, hook):
        self.array, self.hook = array, hook

    def __array__(self, dtype=None, copy=None):
        self.hook()
        return self.array

    def __repr__(self):
        return f"ArrayLike({self.array.dtype}{self.array.shape}, {self.hook!r})"


class Sequence:
    """An argument NumPy reads as a sequence (its length, then its items), whose first item
    first runs a hook."""

    def __init__(self, items, hook):
        self.items, self.hook = items, hook

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        if index == 0:
            self.hook()
        return self.items[index]

    def __repr__(self):
        return f"Sequence({self.items!r}, {self.hook!r})"


class Hook:
    """Changes an array once, the first time it runs: `what` is grow, shrink, reshape, retype,
    rebind (new memory by __setstate__), raise, or nothing. Changes NumPy refuses (a view cannot
    be resized) leave the array as it is."""

    def __init__(self, what, targets, name):
        self.what, self.targets, self.name, self.done = what, targets, name, False

    def __call__(self):
        if self.done:
            return
        self.done = True
        if self.what == "raise":
            raise RuntimeError("hook raised")
        a = self.targets.get(self.name)
        if a is None or not isinstance(a, np.ndarray) or self.what == "nothing":
            return
        p = plain(a)
        shape, size, dtype = p.shape, p.size, p.dtype
        del p
        # By ndarray's own descriptors, which a subclass cannot hide.
        try:
            if self.what == "grow":
                np.ndarray.resize(a, 2 * size + 3, refcheck=False)
            elif self.what == "shrink":
                np.ndarray.resize(a, shape[:-1] + (shape[-1] // 2,) if shape else (), refcheck=False)
            elif self.what == "reshape":
                np.ndarray.shape.__set__(a, shape[::-1])
            elif self.what == "retype":
                retyped = {1: np.int8, 2: np.int16, 4: np.float32, 8: np.float64, 16: np.complex128}[dtype.itemsize]
                np.ndarray.dtype.__set__(a, np.dtype(retyped))
            elif self.what == "rebind":
                np.ndarray.__setstate__(a, np.ones((3, 2), dtype).__reduce__()[2])
        except (ValueError, AttributeError, TypeError, KeyError):
            pass

    def __repr__(self):
        return f"Hook({self.what!r} on {self.name})"


ACCEPTED = ["?", "i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f2", "f4", "f8", "c8", "c16"]
REFUSED = ["g", "G", "O", "U3", "M8[D]", "m8[s]", "V8"]
ACCEPTED_DTYPES = {np.dtype(d) for d in ACCEPTED}
LISTED = {np.dtype(d) for d in ["?", "i1", "u1", "i2", "u2", "i4", "u4", "f8", "c16"]}


def accepted(dtype):
    return dtype.newbyteorder("=") in ACCEPTED_DTYPES


def result_dtype(dtype):
    return np.dtype(np.float64) if dtype.kind in "biu" else dtype.newbyteorder("=")


def values(rng, shape, dtype):
    """Values of the dtype: signed zeros, subnormals and a wide range of magnitudes."""
    if dtype.kind == "b":
        return np.asarray(rng.random(shape) < 0.5)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        low, high = (info.min, info.max) if rng.random() < 0.3 else (max(info.min, -100), 100)
        return np.asarray(rng.integers(low, high, shape, dtype=dtype, endpoint=True))
    x = np.asarray(rng.standard_normal(shape) * 2.0 ** rng.integers(-30, 30, shape))
    x[rng.random(shape) < 0.05] = -0.0
    x[rng.random(shape) < 0.02] = 5e-324
    if dtype.kind == "c":
        x = x + 1j * rng.standard_normal(shape)
    return np.asarray(x).astype(dtype.newbyteorder("="))


def laid_out(rng, x):
    """x in one of the layouts, with its name."""
    layout = rng.choice(["contiguous", "fortran", "reversed", "strided", "unaligned", "broadcast",
                         "read-only", "swapped", "subclass"])
    if layout == "fortran":
        x = np.asfortranarray(x)
    elif layout == "reversed" and x.ndim:
        x = np.ascontiguousarray(x[..., ::-1])[..., ::-1]
    elif layout == "strided" and x.ndim:
        x = np.repeat(x, 2, axis=-1)[..., ::2]
    elif layout == "unaligned":
        memory = bytearray(x.nbytes + 1)
        y = np.frombuffer(memory, x.dtype, x.size, 1).reshape(x.shape)
        y[...] = x
        x = y
    elif layout == "broadcast" and x.ndim:
        x = np.broadcast_to(x[:1], x.shape)
    elif layout == "read-only":
        x = x.copy()
        x.flags.writeable = False
    elif layout == "swapped" and x.dtype.itemsize > 1:
        x = x.astype(x.dtype.newbyteorder("S"))
    elif layout == "subclass":
        y = Lying(x.shape, x.dtype)  # owns its memory, so hooks may resize it
        np.copyto(y, x)
        x = y
    return x, layout


class Lying(np.ndarray):
    """An array whose Python attributes tell another shape and dtype than it has. The harness
    reads it through plain()."""

    ndim = 7
    shape = (1,)
    dtype = np.dtype("O")
    strides = (0,)


def plain(a):
    """The array as NumPy's own attributes tell it (a fresh view of a Lying one)."""
    return a.view(np.ndarray) if isinstance(a, Lying) else a


def elements_apart(a):
    """Whether no two elements of `a` share a byte, by listing them."""
    if a.size <= 1:
        return True
    offsets = np.zeros(1, np.int64)
    for extent, stride in zip(a.shape, a.strides):
        offsets = (offsets[:, None] + np.arange(extent) * stride).ravel()
    offsets.sort()
    return bool((np.diff(offsets) >= a.itemsize).all())


# ---- one case ------------------------------------------------------------------------------------

class Case:
    """The call of one seed: `arguments` and `keywords`, whether they are valid (None where that
    depends on what the hooks do) and what the result is compared with."""

    def __init__(self, seed):
        rng = np.random.default_rng(seed)
        self.name = str(rng.choice(["cheb2leg", "leg2cheb", "convert"]))
        self.bases = [BASES[int(i)] for i in rng.integers(len(BASES), size=2)] if self.name == "convert" else []
        self.transpose = bool(rng.random() < 0.25)
        generic = rng.random() < 0.3
        self.function = getattr(kavo if generic else kc, self.name)
        places = []
        if rng.random() < 0.25:
            places = list(rng.choice(["axis", "workers", "array"], size=int(rng.integers(1, 3)), replace=False))
        self.make_array(rng)
        x = plain(self.x)
        valid = x.ndim > 0 and accepted(x.dtype)
        self.out_mode = str(rng.choice(["none", "new", "input", "shifted", "overlapping", "read-only", "shape",
                                        "dtype", "list"], p=[0.35, 0.25, 0.1, 0.08, 0.08, 0.04, 0.04, 0.03, 0.03]))
        self.out, out_valid = self.make_out(rng)
        valid &= out_valid
        self.targets = {"x": self.x, "out": self.out}
        self.hooks = []
        for place in places:
            what = str(rng.choice(["grow", "shrink", "reshape", "retype", "rebind", "raise", "nothing"]))
            if self.out_mode in ("input", "shifted") and what != "raise":
                what = "nothing"  # out is x's memory: the harness itself must not free it
            self.hooks.append((place, Hook(what, self.targets, str(rng.choice(["x", "out"])))))
        hook = dict(self.hooks)
        valid &= self.make_axis(rng, hook.get("axis"))
        valid &= self.make_workers(rng, hook.get("workers"))
        self.method = ["auto", "direct", "fmm", Str("direct"), "exact", None, b"fmm"][
            int(rng.choice(7, p=[0.3, 0.3, 0.25, 0.05, 0.04, 0.03, 0.03]))]
        valid &= self.method in ("auto", "direct", "fmm")
        self.argument = self.x
        # A list gives float64, complex128 or bool (int64 for small integers): where out is given,
        # only for arrays whose result has that dtype.
        listed = 0 < x.size < 200 and x.dtype.newbyteorder("=") in LISTED
        if "array" in hook:
            as_sequence = listed and rng.random() < 0.5
            self.argument = Sequence(x.tolist(), hook["array"]) if as_sequence else ArrayLike(self.x, hook["array"])
            valid &= not generic  # the generic function has no implementation for them
        elif not places and listed and rng.random() < 0.1:
            self.argument = x.tolist()
        self.out_before = plain(self.out).copy() if isinstance(self.out, np.ndarray) else None
        self.x_before = plain(self.x).copy()
        del x
        valid &= self.make_call(rng)
        # A hook that changes an array can make any call valid or invalid; one that raises makes
        # every call fail.
        if any(h.what == "raise" for h in hook.values()):
            valid = False
        elif any(h.what != "nothing" for h in hook.values()):
            valid = None
        self.valid = valid

    def make_array(self, rng):
        refused = rng.random() < 0.05
        dtype = np.dtype(str(rng.choice(REFUSED if refused else ACCEPTED)))
        ndim = int(rng.choice([0, 1, 2, 3, 4, 6], p=[0.02, 0.4, 0.4, 0.1, 0.05, 0.03]))
        shape = [int(rng.choice([0, 1, 2, 3, 5, 8, 17])) for _ in range(ndim)]
        if ndim and rng.random() < 0.15:
            shape[rng.integers(ndim)] = int(rng.integers(250, 700))  # around fmm's start
        while np.prod(shape) > 20000:
            shape[int(np.argmax(shape))] //= 2
        if refused:
            self.x, self.layout = np.zeros(shape, dtype), "refused"
        else:
            self.x, self.layout = laid_out(rng, values(rng, tuple(shape), dtype))

    def make_out(self, rng):
        """`out` in its mode, and whether it is valid."""
        x, mode = plain(self.x), self.out_mode
        if not accepted(x.dtype):
            mode = "none"
        dtype = result_dtype(x.dtype)
        if mode == "new":
            swapped = rng.random() < 0.2 and dtype.itemsize > 1
            order = str(rng.choice(["C", "F"]))
            return np.empty(x.shape, dtype.newbyteorder("S") if swapped else dtype, order=order), True
        if mode == "input":
            return self.x, x.dtype.kind not in "biu" and x.flags.writeable and elements_apart(x)
        if mode == "shifted" and x.ndim and x.size:
            memory = np.zeros(x.size + 3, dtype)
            self.x = memory[:-3].reshape(x.shape)  # the input, overlapping out shifted by 3
            self.x[...] = x
            return memory[3:].reshape(x.shape), True
        if mode == "overlapping" and x.size > 1:
            longest = int(np.argmax(x.shape))
            strides = [0 if k == longest else dtype.itemsize for k in range(x.ndim)]
            return np.lib.stride_tricks.as_strided(np.zeros(x.size, dtype), x.shape, strides, writeable=True), False
        if mode == "read-only":
            out = np.zeros(x.shape, dtype)
            out.flags.writeable = False
            return out, False
        if mode == "shape":
            return np.zeros(x.shape + (2,), dtype), False
        if mode == "dtype":
            return np.zeros(x.shape, np.float32 if dtype != np.float32 else np.float64), False
        if mode == "list":
            return [0.0] * max(x.size, 1), False
        self.out_mode = "none"
        return None, True

    def make_axis(self, rng, hook):
        ndim = plain(self.x).ndim
        # One axis in ten out of bounds.
        bounds = (-ndim - 1, ndim + 1) if rng.random() < 0.1 else (-ndim, ndim)
        self.axis_value = int(rng.integers(*bounds)) if ndim else 0
        kind = "hooked" if hook else str(rng.choice(["int", "numpy", "float", "huge", "default"],
                                                    p=[0.45, 0.15, 0.05, 0.05, 0.3]))
        self.axis_default = kind == "default"
        if kind == "default":
            self.axis_value = -1
        self.axis = {"hooked": lambda v: Index(v, hook), "numpy": np.int64, "float": float,
                     "huge": lambda v: 2 ** 70}.get(kind, int)(self.axis_value)
        return kind not in ("float", "huge") and -ndim <= self.axis_value < ndim

    def make_workers(self, rng, hook):
        cpus = os.process_cpu_count() or 1
        counts = [None, 1, 2, 3, 4, -1, 10 ** 6, 2 ** 70, True, np.int64(2), 0, -cpus - 1, 1.5]
        w = counts[int(rng.choice(len(counts), p=[0.3, 0.2, 0.1, 0.05, 0.1, 0.05, 0.04, 0.03, 0.03, 0.03,
                                                  0.03, 0.02, 0.02]))]
        if hook is not None:
            w = Index(int(w) if isinstance(w, (int, np.integer)) else 2, hook)
        self.workers = w
        value = w.value if isinstance(w, Index) else w
        return not (isinstance(value, float) or (type(value) is int and value in (0, -cpus - 1)))

    def make_call(self, rng):
        """The positional and keyword arguments; False when they do not bind."""
        self.arguments, self.keywords = [self.argument, *self.bases], {}
        if not self.axis_default or rng.random() < 0.3:
            if rng.random() < 0.5:
                self.arguments.append(self.axis)
            else:
                self.keywords["axis"] = self.axis
        if len(self.arguments) == 1 + len(self.bases) and rng.random() < 0.2:
            self.keywords[{"cheb2leg": "c", "leg2cheb": "a", "convert": "c"}[self.name]] = self.arguments.pop(0)
            if self.bases:  # a positional argument after a keyword one does not bind: all by keyword
                self.keywords.update(zip(("source", "target"), self.arguments[:2], strict=True))
                del self.arguments[:2]
        if self.transpose or rng.random() < 0.1:
            self.keywords["transpose"] = self.transpose
        for key, value, default in (("out", self.out, None), ("workers", self.workers, None),
                                    ("method", self.method, "auto")):
            if value is not default or rng.random() < 0.3:
                self.keywords[key] = value
        binding = rng.random()
        if binding < 0.02:
            self.keywords["norm"] = "ortho"
            return False
        if binding < 0.04:
            self.arguments = (self.arguments + [self.axis_value, None, None])[:3 + len(self.bases)]
            return False
        return True

    def describe(self):
        def shown(value):  # an array whose hooks lied about its shape may not print
            try:
                return repr(value)
            except Exception as exc:
                return f"<{type(value).__name__}: {type(exc).__name__} in its repr>"

        arguments = ", ".join(shown(a) for a in self.arguments)
        keywords = ", ".join(f"{k}={shown(v)}" for k, v in self.keywords.items())
        return (f"{self.function!r}({arguments}, {keywords}); x {self.x_before.dtype}"
                f"{self.x_before.shape} {self.layout}, out {self.out_mode}, hooks {self.hooks}, valid {self.valid}")


class Str(str):
    pass


def reference(name, x, axis, method, bases=(), transpose=False):
    """Each slice of x along axis by the one-dimensional function, real and imaginary parts apart,
    rounded once to the result's dtype."""
    x = np.asarray(plain(x) if isinstance(x, np.ndarray) else x)
    result = result_dtype(x.dtype)
    wide = x.astype(np.complex128 if x.dtype.kind == "c" else np.float64)
    moved = np.moveaxis(wide, axis, -1)
    n = moved.shape[-1]
    if method == "auto" and name != "convert" and not transpose:  # else the family conversions' own choice
        method = "direct" if n < kc._fmm_from()[name] else "fmm"

    def one(v, method):
        return getattr(kc, name)(v, *bases, method=method, transpose=transpose)

    out = np.empty(moved.shape, wide.dtype)
    for index in np.ndindex(moved.shape[:-1]):
        v = moved[index]
        if wide.dtype.kind == "c":  # part by part: a sum with 1j * imag would turn -0.0 into 0.0
            out[index].real = one(np.ascontiguousarray(v.real), method=method)
            out[index].imag = one(np.ascontiguousarray(v.imag), method=method)
        else:
            out[index] = one(np.ascontiguousarray(v), method=method)
    return np.moveaxis(out, -1, axis).astype(result)


def same_bits(a, b):
    """Whether a and b hold the same values bit for bit, in any byte order; a NaN matches any
    NaN, since which of several NaNs of an input a sum passes on depends on its order."""
    a, b = np.asarray(plain(a)), np.asarray(plain(b))
    if a.shape != b.shape or a.dtype.newbyteorder("=") != b.dtype.newbyteorder("="):
        return False
    a = np.ascontiguousarray(a.astype(a.dtype.newbyteorder("="))).reshape(-1)
    b = np.ascontiguousarray(b.astype(b.dtype.newbyteorder("="))).reshape(-1)
    if a.dtype.kind == "c":
        a, b = a.view(a.real.dtype), b.view(b.real.dtype)
    nan = np.isnan(a)
    if not (nan == np.isnan(b)).all():
        return False
    bits = f"u{a.itemsize}"
    return bool((a[~nan].view(bits) == b[~nan].view(bits)).all())


def check(case):
    """The outcome's name ("result" or the exception's), or raises AssertionError."""
    try:
        result = case.function(*case.arguments, **case.keywords)
    except ALLOWED as exc:
        message = str(exc)
        prefixed = message.startswith(f"kavo.{case.name}()")
        assert prefixed or any(p.search(message) for p in STANDARD), f"unexpected message: {exc!r}"
        assert case.valid is not True, f"a valid call raised {exc!r}"
        touched = any(h.what != "nothing" for _, h in case.hooks)
        if case.out_before is not None and not touched and not isinstance(exc, MemoryError):
            assert same_bits(case.out, case.out_before), f"{exc!r}, and out was written"
        return type(exc).__name__
    assert case.valid is not False, f"an invalid call returned {type(result).__name__}"
    method = case.method if case.method in ("auto", "direct", "fmm") else "direct"
    if case.out_mode in ("input", "shifted"):
        source = case.x_before
    elif isinstance(case.argument, ArrayLike):
        source = case.argument.array
    elif isinstance(case.argument, Sequence):
        source = case.argument.items
    else:
        source = case.x if isinstance(case.argument, np.ndarray) else case.argument
    expected = reference(case.name, source, case.axis_value, method, case.bases, case.transpose)
    if case.out is not None:
        assert result is case.out, "the result is not out"
    assert same_bits(result, expected), "the result differs from the slices' conversions"
    return "result"


# ---- the driver ------------------------------------------------------------------------------------

def run_cases(first, seconds, count, seed_file):
    """The child's loop: the counts of the outcomes and of the calls; exits with MISBEHAVED at the
    first call that misbehaves."""
    slot = None
    if seed_file:
        with open(seed_file, "r+b") as f:
            slot = mmap.mmap(f.fileno(), 8)
    outcomes = collections.Counter()
    deadline = time.monotonic() + seconds
    seed = first
    while (count is None or seed < first + count) and (count is not None or time.monotonic() < deadline):
        if slot is not None:
            slot[:8] = struct.pack("<q", seed)
        case = Case(seed)
        try:
            outcomes[check(case)] += 1
        except Exception as failure:  # an assertion, or an exception no call may raise
            print(f"api_fuzz: seed {seed}: {failure!r}\n  {case.describe()}", file=sys.stderr)
            print(f"api_fuzz: run it again with: {reproduce(seed)}", file=sys.stderr)
            sys.exit(MISBEHAVED)
        seed += 1
    return outcomes, seed - first


def reproduce(seed):
    return f"python3.14 tests/fuzz/api_fuzz.py --seed {seed} --count 1 (in this run's environment)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=None, help="the first case's seed (default: from the clock)")
    parser.add_argument("--count", type=int, default=None, help="run this many cases instead of for a time")
    parser.add_argument(CHILD, default=None, help=argparse.SUPPRESS)
    options = parser.parse_args()
    np.seterr(all="ignore")  # float16 overflows to inf, as it may
    np.set_printoptions(threshold=24, edgeitems=2)
    first = options.seed if options.seed is not None else int(time.time() * 1000) % 10 ** 9
    if options.child_seed_file is not None:
        outcomes, calls = run_cases(first, options.seconds, options.count, options.child_seed_file)
        listing = ", ".join(f"{name} {n}" for name, n in sorted(outcomes.items(), key=lambda item: -item[1]))
        print(f"api_fuzz: {calls} calls, seeds {first} to {first + calls - 1}: {listing}")
        return 0
    with tempfile.NamedTemporaryFile(prefix="api_fuzz_seed_") as f:
        f.write(struct.pack("<q", -1))
        f.flush()
        argv = [sys.executable, os.path.abspath(__file__), "--seed", str(first), "--seconds", str(options.seconds),
                CHILD, f.name] + (["--count", str(options.count)] if options.count is not None else [])
        status = subprocess.run(argv, check=False).returncode
        f.seek(0)
        seed = struct.unpack("<q", f.read(8))[0]
    if status == 0:
        return 0
    if status != MISBEHAVED:  # a signal, or a sanitizer's report
        print(f"api_fuzz: the cases crashed (status {status}) in the case of seed {seed}", file=sys.stderr)
        print(f"api_fuzz: run it again with: {reproduce(seed)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
