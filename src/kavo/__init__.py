"""kavo: coefficients of polynomials converted between orthogonal bases.

The package offers nine generic functions, dispatched on the type of their first argument
(which may also be given by keyword, under the name its signature gives it):

    dct, idct     discrete cosine transforms (SciPy's scipy.fft.dct and idct for NumPy arrays)
    dct1, idct1   the type-1 transforms, with SciPy's scaling
    dct2dlt       DCT-side coefficients -> Legendre coefficients
    dlt2dct       Legendre coefficients -> DCT-side coefficients
    cheb2leg      Chebyshev coefficients -> Legendre coefficients, along an axis of any array
    leg2cheb      Legendre coefficients -> Chebyshev coefficients, along an axis of any array
    convert       coefficients in one classical basis -> those in another, along an axis

the bases that convert takes, small immutable values: Chebyshev() (T_n), ChebyshevU() (U_n),
Legendre() (P_n), Ultraspherical(lam) (C_n^(lam)) and Jacobi(alpha, beta) (P_n^(alpha, beta)),
each standard or orthonormal, all instances of Basis;
set_workers / get_workers, the default number of threads of cheb2leg, leg2cheb and
convert;
set_plan_cache_limit / get_plan_cache_limit, the memory that the plans of method="fmm" kept for
reuse may take; show_config / config print and return what kavo does on this machine (its code
paths, threads and caches), and why.

DCT-side coefficients of f = sum_k c_k T_k are b_0 = c_0 and b_k = c_k / 2 for k >= 1; the
Legendre coefficients of f = sum_k a_k P_k are the a_k. See kavo.generic for the scaling that
turns a type-1 DCT of samples at Chebyshev points into DCT-side coefficients.

The NumPy backends, the extension modules kavo.numpy and kavo._convert, are imported on the
first call with a NumPy array (kavo._convert also on the first with a list or tuple), the Dask
one on the first with a Dask array; `import kavo` itself imports neither NumPy nor SciPy.
"""

from kavo.generic import cheb2leg, convert, dct, dct1, dct2dlt, dlt2dct, idct, idct1, leg2cheb

__version__ = "0.1.0"

__all__ = [
    "dct", "idct", "dct1", "idct1", "dct2dlt", "dlt2dct", "cheb2leg", "leg2cheb", "convert",
    "Basis", "Chebyshev", "ChebyshevU", "Legendre", "Ultraspherical", "Jacobi",
    "set_workers", "get_workers", "set_plan_cache_limit", "get_plan_cache_limit", "__version__",
    "show_config", "config",
]

# The functions that come from a module of their own when first asked for, so that `import kavo`
# imports no more than it needs.
_LATER = {
    "set_workers": "_workers", "get_workers": "_workers",
    "set_plan_cache_limit": "_plans", "get_plan_cache_limit": "_plans",
    "show_config": "_config", "config": "_config",
    **dict.fromkeys(["Basis", "Chebyshev", "ChebyshevU", "Legendre", "Ultraspherical", "Jacobi"], "_bases"),
}


def __getattr__(name):
    if name in _LATER:
        import importlib

        return getattr(importlib.import_module(f"kavo.{_LATER[name]}"), name)
    raise AttributeError(f"module 'kavo' has no attribute {name!r}")


def __dir__():
    return sorted({*globals(), *_LATER})
