"""A program that uses kavo as its users do, with every type spelled out.

tests/typing/run.sh checks it with mypy --strict against kavo's stubs, and runs it where kavo
is importable: each function below asserts what it computes.
"""

from typing import Any

import numpy as np
from dask.array.core import Array, from_array
from numpy.typing import NDArray

import kavo
import kavo.generic
import kavo.numpy


def legendre_from_samples(f: NDArray[np.float64]) -> NDArray[np.float64]:
    """Legendre coefficients of the polynomial through samples at the Chebyshev extreme points."""
    b = kavo.idct1(f)
    b[-1] /= 2
    return kavo.dct2dlt(b)


def samples_from_legendre(a: NDArray[np.float64]) -> NDArray[np.float64]:
    b = kavo.dlt2dct(a)
    b[-1] *= 2
    return kavo.dct1(b)


def chebyshev_from_roots_samples(f: NDArray[np.float64]) -> NDArray[np.float64]:
    """Chebyshev coefficients c of the polynomial through samples at the Chebyshev roots."""
    c = kavo.dct(f, 2) / len(f)
    c[0] /= 2
    assert np.allclose(kavo.idct(kavo.dct(f)), f)
    return np.asarray(c, dtype=np.float64)


@kavo.set_workers(-1)
def round_trip(c: NDArray[np.float32], out: NDArray[np.float32]) -> NDArray[np.float32]:
    """Chebyshev -> Legendre -> Chebyshev along the first axis, the second step into `out`."""
    a = kavo.cheb2leg(c=c, axis=0, method="direct")
    return kavo.leg2cheb(a, 0, out=out, workers=2)


def some_float(c: NDArray[np.floating[Any]]) -> NDArray[np.inexact[Any]]:
    """An array whose type leaves the precision open."""
    return kavo.leg2cheb(c)


def lazily(c: Array) -> Array:
    """The Legendre coefficients of the rows of a Dask array, as a Dask array."""
    return kavo.cheb2leg(c, axis=1)


def to_jacobi(c: NDArray[np.float64], alpha: float, beta: float) -> NDArray[np.float64]:
    """Jacobi coefficients of a Chebyshev series, and back through the adjoint of the reverse."""
    basis: kavo.Basis = kavo.Jacobi(alpha, beta)
    b = kavo.convert(c, kavo.Chebyshev(), basis, method="direct")
    assert kavo.convert(b, basis, kavo.Chebyshev(), 0, transpose=False).shape == c.shape
    return b


def gradient(weights: NDArray[np.complex128]) -> NDArray[np.complex128]:
    source = kavo.Ultraspherical(1.5, orthonormal=True)
    return kavo.convert(weights, source, kavo.Legendre(), transpose=True, workers=2)


class Series:
    """A type of the user's own, given implementations of kavo's generic functions."""

    def __init__(self, coefficients: NDArray[np.float64]) -> None:
        self.coefficients = coefficients


def series_cheb2leg(c: Series, axis: int = -1, **options: Any) -> Series:
    return Series(kavo.cheb2leg(c.coefficients, axis, **options))


def main() -> None:
    x = np.cos(np.pi * np.arange(9) / 8)
    f = 1 + x**3
    a = legendre_from_samples(f)
    assert np.allclose(a, [1, 0.6, 0, 0.4, 0, 0, 0, 0, 0])
    assert np.allclose(samples_from_legendre(a), f)
    assert np.allclose(kavo.numpy.dlt2dct(kavo.numpy.dct2dlt(b=a)), a)

    roots = np.cos(np.pi * (np.arange(6) + 0.5) / 6)
    assert np.allclose(chebyshev_from_roots_samples(2 * roots**2 - 1), [0, 0, 1, 0, 0, 0])

    c = np.arange(12, dtype=np.float32).reshape(4, 3)
    with kavo.set_workers(1):
        workers: int = kavo.get_workers()
    back = round_trip(c, np.empty_like(c))
    assert workers == 1 and back.dtype == np.float32 and np.allclose(back, c)
    assert np.allclose(some_float(kavo.cheb2leg(c.astype(np.float16))), c)

    z: NDArray[np.complex128] = kavo.leg2cheb(kavo.cheb2leg(c.astype(np.complex128)))
    assert z.dtype == np.complex128 and np.allclose(z, c)
    p2: NDArray[np.float64] = kavo.leg2cheb([[0, 0, 1]])  # P_2 = (3 T_2 + T_0) / 4
    assert p2.dtype == np.float64 and np.allclose(p2, [[0.25, 0, 0.75]])

    # Dask's own functions carry no annotations, which --strict reports where they are called.
    rows = from_array(c.astype(np.float64), chunks=2)  # type: ignore[no-untyped-call]
    assert np.array_equal(np.asarray(lazily(rows)), kavo.cheb2leg(c.astype(np.float64)))

    b = to_jacobi(np.array([0.0, 0.0, 1.0]), 0.0, 0.0)  # T_2 = (4 P_2 - P_0) / 3
    assert np.allclose(b, [-1 / 3, 0, 4 / 3])
    assert gradient(np.ones(4, np.complex128)).dtype == np.complex128
    assert kavo.Jacobi(0.5, 0).alpha == 0.5 and kavo.Ultraspherical(2).lam == 2 and kavo.Legendre().orthonormal is False
    assert isinstance(kavo.convert(rows, kavo.ChebyshevU(), kavo.Chebyshev()), Array)

    kavo.cheb2leg.register(Series, series_cheb2leg)
    implementation = kavo.cheb2leg.dispatch(Series)
    s: Series = implementation(Series(np.ones(4)))
    assert np.array_equal(s.coefficients, kavo.cheb2leg(np.ones(4)))
    assert Series in kavo.cheb2leg.registry

    norm = kavo.generic.GenericFunction("example.norm", "The largest coefficient, in magnitude.")
    norm.register(np.ndarray, lambda v: float(np.max(np.abs(v))))
    largest: float = norm(np.array([1.0, -3.0]))
    assert largest == 3.0

    settings: dict[str, Any] = kavo.config()
    assert settings["version"] == kavo.__version__
    print(f"kavo {kavo.__version__}: the typed example ran")


if __name__ == "__main__":
    main()
