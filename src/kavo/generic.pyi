"""Types of kavo's generic functions, for the implementations kavo registers: NumPy arrays
(kavo.numpy, kavo._convert) and, for cheb2leg, leg2cheb and convert, Dask arrays (kavo._dask)."""

from collections.abc import Callable, Sequence
from typing import Any, Literal, SupportsIndex, TypeAlias, TypeVar, overload, type_check_only

import numpy as np
from dask.array.core import Array as _DaskArray
from numpy.typing import NDArray

from kavo import Basis
from kavo._dispatch import Dispatcher

__all__ = [
    "GenericFunction",
    "dct",
    "idct",
    "dct1",
    "idct1",
    "dct2dlt",
    "dlt2dct",
    "cheb2leg",
    "leg2cheb",
    "convert",
]

_Impl = TypeVar("_Impl", bound=Callable[..., Any])

_BACKENDS: dict[str, tuple[str, ...]]

class GenericFunction(Dispatcher):
    """A function that calls the implementation registered for the type of its first argument."""

    __name__: str
    __qualname__: str
    def __init__(self, name: str, doc: str | None = None) -> None: ...
    def register(self, cls: type, impl: _Impl) -> _Impl: ...
    @property
    def registry(self) -> dict[type, Callable[..., Any]]: ...
    def dispatch(self, cls: type) -> Callable[..., Any]: ...

# The parameters of scipy.fft.dct and idct after x.
_Norm: TypeAlias = Literal["backward", "ortho", "forward"]

@type_check_only
class _Transform(GenericFunction):
    def __call__(
        self,
        x: NDArray[Any],
        type: Literal[1, 2, 3, 4] = 2,
        n: SupportsIndex | None = None,
        axis: SupportsIndex = -1,
        norm: _Norm | None = None,
        overwrite_x: bool = False,
        workers: SupportsIndex | None = None,
        orthogonalize: bool | None = None,
    ) -> NDArray[Any]: ...

@type_check_only
class _Type1Transform(GenericFunction):
    # type=1 is bound: the other parameters come by keyword.
    def __call__(
        self,
        x: NDArray[Any],
        *,
        n: SupportsIndex | None = None,
        axis: SupportsIndex = -1,
        norm: _Norm | None = None,
        overwrite_x: bool = False,
        workers: SupportsIndex | None = None,
        orthogonalize: bool | None = None,
    ) -> NDArray[Any]: ...

@type_check_only
class _Dct2dlt(GenericFunction):
    def __call__(self, b: NDArray[np.float64]) -> NDArray[np.float64]: ...

@type_check_only
class _Dlt2dct(GenericFunction):
    def __call__(self, a: NDArray[np.float64]) -> NDArray[np.float64]: ...

# The methods cheb2leg and leg2cheb know.
_Method: TypeAlias = Literal["auto", "direct", "fmm"]
# Lists or tuples of numbers, nested up to three deep, as NumPy turns them into arrays (spelled
# out: a recursive alias would take in str, a sequence of sequences of itself).
_RealSequence: TypeAlias = (
    Sequence[float] | Sequence[Sequence[float]] | Sequence[Sequence[Sequence[float]]]
)
_ComplexSequence: TypeAlias = (
    Sequence[complex] | Sequence[Sequence[complex]] | Sequence[Sequence[Sequence[complex]]]
)
# The float types the conversions keep; bool and integer arrays give float64. Long double is
# refused at run time (it would lose its precision), and so it is here.
_Inexact = TypeVar("_Inexact", np.float64, np.float32, np.float16, np.complex128, np.complex64)
_Convertible: TypeAlias = (
    np.float64 | np.float32 | np.float16 | np.complex128 | np.complex64 | np.integer[Any] | np.bool
)

# cheb2leg and leg2cheb take the same arguments; only the name of the first differs. convert
# takes them too, with the bases after the first.

@type_check_only
class _Cheb2leg(GenericFunction):
    @overload
    def __call__(
        self,
        c: NDArray[_Inexact],
        axis: SupportsIndex = -1,
        *,
        out: NDArray[_Inexact] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[_Inexact]: ...
    @overload
    def __call__(
        self,
        c: NDArray[np.integer[Any] | np.bool] | _RealSequence,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.float64]: ...
    @overload
    def __call__(
        self,
        c: _ComplexSequence,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.complex128 | np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.complex128 | np.float64]: ...
    @overload
    def __call__(
        self,
        c: _DaskArray,
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> _DaskArray: ...
    # Arrays whose type names their dtype only in part, such as NDArray[np.floating[Any]].
    @overload
    def __call__(
        self,
        c: NDArray[_Convertible],
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.inexact[Any]]: ...

@type_check_only
class _Leg2cheb(GenericFunction):
    @overload
    def __call__(
        self,
        a: NDArray[_Inexact],
        axis: SupportsIndex = -1,
        *,
        out: NDArray[_Inexact] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[_Inexact]: ...
    @overload
    def __call__(
        self,
        a: NDArray[np.integer[Any] | np.bool] | _RealSequence,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.float64]: ...
    @overload
    def __call__(
        self,
        a: _ComplexSequence,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.complex128 | np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.complex128 | np.float64]: ...
    @overload
    def __call__(
        self,
        a: _DaskArray,
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> _DaskArray: ...
    @overload
    def __call__(
        self,
        a: NDArray[_Convertible],
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.inexact[Any]]: ...

@type_check_only
class _Convert(GenericFunction):
    @overload
    def __call__(
        self,
        c: NDArray[_Inexact],
        source: Basis,
        target: Basis,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[_Inexact] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[_Inexact]: ...
    @overload
    def __call__(
        self,
        c: NDArray[np.integer[Any] | np.bool] | _RealSequence,
        source: Basis,
        target: Basis,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.float64]: ...
    @overload
    def __call__(
        self,
        c: _ComplexSequence,
        source: Basis,
        target: Basis,
        axis: SupportsIndex = -1,
        *,
        out: NDArray[np.complex128 | np.float64] | None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.complex128 | np.float64]: ...
    @overload
    def __call__(
        self,
        c: _DaskArray,
        source: Basis,
        target: Basis,
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> _DaskArray: ...
    # Arrays whose type names their dtype only in part, such as NDArray[np.floating[Any]].
    @overload
    def __call__(
        self,
        c: NDArray[_Convertible],
        source: Basis,
        target: Basis,
        axis: SupportsIndex = -1,
        *,
        out: None = None,
        workers: SupportsIndex | None = None,
        method: _Method = "auto",
        transpose: bool = False,
    ) -> NDArray[np.inexact[Any]]: ...

dct: _Transform
idct: _Transform
dct1: _Type1Transform
idct1: _Type1Transform
dct2dlt: _Dct2dlt
dlt2dct: _Dlt2dct
cheb2leg: _Cheb2leg
leg2cheb: _Leg2cheb
convert: _Convert
