"""The call and the type cache of kavo's generic functions (kavo.generic.GenericFunction)."""

from collections.abc import Callable
from typing import Any

CACHE_LIMIT: int

class Dispatcher:
    _state: tuple[dict[type, Callable[..., Any]], dict[type, Callable[..., Any]]]
    def __init__(self) -> None: ...
    def __call__(self, /, *args: Any, **kwargs: Any) -> Any: ...
    def _find(self, cls: type, /) -> Callable[..., Any] | None: ...
