"""The Dask backend of kavo: cheb2leg, leg2cheb and convert for dask.array.Array.

kavo.generic imports this module on the first call of a generic function with a Dask array;
the import registers the implementations below. A call builds a lazy Dask array and runs no
conversion: each block of the result is computed later, wherever Dask computes it, by the
generic function itself on the block (a NumPy array), along the same axis and with the same
method, workers and transpose (and bases, for convert). Every one-dimensional slice along the
axis is converted on its own, so the result has the bits that the NumPy implementation gives for
the whole array.
"""

import functools
import operator

import dask.array as da
from dask.array.utils import meta_from_array

import kavo
import kavo.generic


def _lazy(function, x, axis, out, workers, method, transpose, **bases):
    """The conversion `function` of the Dask array x along axis, as a Dask array; `bases` are
    convert's source and target."""
    name = function.__name__
    if out is not None:
        raise TypeError(
            f"kavo.{name}() does not take out= with a Dask array: Dask arrays are immutable. "
            f"Use the array it returns (dask.array.store writes it into an existing array)"
        )
    if workers is None:
        # The blocks run later on other threads, where kavo.set_workers of this one is not seen.
        workers = kavo.get_workers()
    # The implementation for the type of the blocks converts the empty array that stands for
    # them: it checks dtype, axis, method and workers now, with its own errors, and gives the
    # result's type and dtype without converting anything.
    options = dict(bases, method=method, workers=workers, transpose=transpose)
    meta = function(meta_from_array(x), axis=axis, **options)
    axis = operator.index(axis) % x.ndim
    if x.numblocks[axis] > 1:
        x = x.rechunk({axis: -1})
    block = functools.partial(function, axis=axis, **options)
    return x.map_blocks(block, name=name, dtype=meta.dtype, meta=meta)


def cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto", transpose=False):
    """Legendre coefficients of the Chebyshev series in the Dask array `c`, along `axis`.

    The result is a lazy Dask array of the shape and chunks of `c`, apart from the axis, which
    is made one chunk where `c` has several along it (the other axes keep theirs, so a block
    grows by that many times: rechunk them first where that is too large). Each block is
    converted by ``kavo.cheb2leg(block, axis, method=method, workers=workers,
    transpose=transpose)`` when it is computed, so the result has the bits of the NumPy
    implementation on the whole array.

    Parameters
    ----------
    c : dask.array.Array
        Coefficients of f = sum_k c[..., k, ...] T_k along `axis`.
    axis : int, optional
        The axis to convert along; negative values count from the end. Default -1.
    out : None
        Must be None: Dask arrays cannot be written to.
    workers : int, optional
        Threads per block, as for NumPy arrays. None takes ``kavo.get_workers()`` at the time of
        this call, since the blocks are computed later and elsewhere.
    method : str, optional
        As for NumPy arrays.
    transpose : bool, optional
        As for NumPy arrays.

    Returns
    -------
    dask.array.Array
        The Legendre coefficients, of the dtype the NumPy implementation gives for ``c.dtype``.

    Raises
    ------
    TypeError
        For `out` other than None, and for what the NumPy implementation refuses on the blocks
        (such as their dtype); ValueError and numpy.exceptions.AxisError likewise. All of them
        come from this call, not from computing the result.
    """
    return _lazy(kavo.generic.cheb2leg, c, axis, out, workers, method, transpose)


def leg2cheb(a, axis=-1, *, out=None, workers=None, method="auto", transpose=False):
    """Chebyshev coefficients of the Legendre series in the Dask array `a`, along `axis`.

    The inverse of `cheb2leg`, up to rounding, with the same parameters, chunks and errors:
    each block is converted by ``kavo.leg2cheb(block, axis, ...)`` with the same keywords.

    Parameters
    ----------
    a : dask.array.Array
        Coefficients of f = sum_k a[..., k, ...] P_k along `axis`.
    axis, out, workers, method, transpose
        As for `cheb2leg`.

    Returns
    -------
    dask.array.Array
        The Chebyshev coefficients, of the dtype the NumPy implementation gives for ``a.dtype``.
    """
    return _lazy(kavo.generic.leg2cheb, a, axis, out, workers, method, transpose)


def convert(c, source, target, axis=-1, *, out=None, workers=None, method="auto", transpose=False):
    """The coefficients in `target` of the series in `source` in the Dask array `c`, along
    `axis` (see kavo.convert).

    The same chunks, parameters and errors as `cheb2leg`: each block is converted by
    ``kavo.convert(block, source, target, axis, ...)`` with the same keywords when it is
    computed, so the result has the bits of the NumPy implementation on the whole array.

    Parameters
    ----------
    c : dask.array.Array
        Coefficients of f = sum_k c[..., k, ...] p_k along `axis`, p the basis `source`.
    source, target : kavo.Basis
        The bases, as for NumPy arrays; checked by this call.
    axis, out, workers, method, transpose
        As for `cheb2leg`.

    Returns
    -------
    dask.array.Array
        The coefficients in `target`, of the dtype the NumPy implementation gives for ``c.dtype``.
    """
    return _lazy(kavo.generic.convert, c, axis, out, workers, method, transpose, source=source, target=target)


kavo.generic.cheb2leg.register(da.Array, cheb2leg)
kavo.generic.leg2cheb.register(da.Array, leg2cheb)
kavo.generic.convert.register(da.Array, convert)
