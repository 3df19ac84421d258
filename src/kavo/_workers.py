"""The number of threads kavo's conversions use by default, set per thread and context.

``kavo.set_workers(n)`` is a context manager, like ``scipy.fft.set_workers``: inside it, a
conversion called with ``workers=None`` uses n threads; outside, and in every new thread, the
default is 1. The value lives in a context variable, so each thread and each asyncio task sees
its own. Negative counts go back from ``os.cpu_count()``: -1 is all processors, -2 all but one.
"""

import contextvars
import operator
import os

__all__ = ["set_workers", "get_workers"]

default_workers = contextvars.ContextVar("kavo.default_workers", default=1)


def resolve_workers(workers):
    """The positive number of workers that `workers` asks for (an integer other than 0)."""
    workers = operator.index(workers)
    if workers < 0:
        count = os.cpu_count() or 1
        if workers < -count:
            raise ValueError(f"workers value out of range; got {workers}, must not be less than {-count}")
        return workers + 1 + count
    if workers == 0:
        raise ValueError("workers must not be zero")
    return workers


def get_workers():
    """The number of workers that conversions called with ``workers=None`` use here."""
    return default_workers.get()


class set_workers:
    """Context manager for the default number of workers of kavo's conversions.

    Parameters
    ----------
    workers : int
        The number of threads, at least 1; negative values count back from ``os.cpu_count()``
        (-1 for all). 0 is a ValueError, a non-integer a TypeError; both are raised here, before
        the ``with`` block starts.

    Examples
    --------
    >>> import kavo
    >>> with kavo.set_workers(4):
    ...     kavo.get_workers()
    4
    >>> kavo.get_workers()
    1
    """

    def __init__(self, workers):
        self._workers = resolve_workers(workers)
        self._tokens = []

    def __enter__(self):
        self._tokens.append(default_workers.set(self._workers))

    def __exit__(self, *exc_info):
        default_workers.reset(self._tokens.pop())

    def __repr__(self):
        return f"kavo.set_workers({self._workers})"
