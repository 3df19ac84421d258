"""kavo: coefficients of polynomials converted between orthogonal bases."""

from abc import abstractmethod
from collections.abc import Callable
from typing import Any, SupportsIndex, TypeVar

from kavo.generic import cheb2leg as cheb2leg
from kavo.generic import convert as convert
from kavo.generic import dct as dct
from kavo.generic import dct1 as dct1
from kavo.generic import dct2dlt as dct2dlt
from kavo.generic import dlt2dct as dlt2dct
from kavo.generic import idct as idct
from kavo.generic import idct1 as idct1
from kavo.generic import leg2cheb as leg2cheb

__version__: str
__all__ = [
    "dct",
    "idct",
    "dct1",
    "idct1",
    "dct2dlt",
    "dlt2dct",
    "cheb2leg",
    "leg2cheb",
    "convert",
    "Basis",
    "Chebyshev",
    "ChebyshevU",
    "Legendre",
    "Ultraspherical",
    "Jacobi",
    "set_workers",
    "get_workers",
    "set_plan_cache_limit",
    "get_plan_cache_limit",
    "__version__",
    "show_config",
    "config",
]

_Function = TypeVar("_Function", bound=Callable[..., Any])

class set_workers:
    """Context manager and decorator for the default number of workers of kavo's conversions."""

    def __init__(self, workers: SupportsIndex) -> None: ...
    def __enter__(self) -> None: ...
    def __exit__(self, *exc_info: object) -> None: ...
    def __call__(self, function: _Function) -> _Function: ...

def get_workers() -> int: ...

def show_config() -> None: ...
def config() -> dict[str, Any]: ...
def set_plan_cache_limit(bytes: SupportsIndex) -> int: ...
def get_plan_cache_limit() -> int: ...

# The bases of convert: immutable, hashable values. Basis itself makes none.
class Basis:
    @abstractmethod
    def __init__(self) -> None: ...
    @property
    def orthonormal(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Chebyshev(Basis):
    def __init__(self, *, orthonormal: bool = False) -> None: ...

class ChebyshevU(Basis):
    def __init__(self, *, orthonormal: bool = False) -> None: ...

class Legendre(Basis):
    def __init__(self, *, orthonormal: bool = False) -> None: ...

class Ultraspherical(Basis):
    def __init__(self, lam: float, *, orthonormal: bool = False) -> None: ...
    @property
    def lam(self) -> float: ...

class Jacobi(Basis):
    def __init__(self, alpha: float, beta: float, *, orthonormal: bool = False) -> None: ...
    @property
    def alpha(self) -> float: ...
    @property
    def beta(self) -> float: ...
