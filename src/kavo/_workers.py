"""The number of threads kavo's conversions use by default, set per thread and context.

``kavo.set_workers(n)`` is a context manager and a decorator, like ``scipy.fft.set_workers``:
inside it, a conversion called with ``workers=None`` uses n threads; outside, and in every new
thread, the default is 1. The value lives in a context variable, so each thread and each asyncio
task sees its own. Counts are taken against the CPUs this process may run on
(``os.process_cpu_count()``, which honours the affinity mask): negative ones count back from it,
-1 for all, -2 for all but one, and larger ones are that count, since more threads than CPUs
only wait for each other.
"""

import contextvars
import functools
import operator
import os

__all__ = ["set_workers", "get_workers"]

default_workers = contextvars.ContextVar("kavo.default_workers", default=1)

# The set_workers blocks entered and not yet left in this context, innermost first, as a linked
# list ((manager, value before it), rest) or (). A context variable, so that one manager shared
# by threads or tasks restores in each the value that one had: a new thread starts with an empty
# list, and a task gets a copy of its creator's.
_entered = contextvars.ContextVar("kavo._entered_set_workers", default=())


def _cpu_count():
    # Read at each call: the affinity mask can change while the process runs.
    return os.process_cpu_count() or 1


def resolve_workers(workers, name=None):
    """The positive number of workers that `workers` asks for (an integer other than 0).

    Counts above the number of CPUs this process may use are that number. `name`, the function
    that asks, such as "kavo.cheb2leg", heads the messages of the errors: "kavo.cheb2leg(): ".
    """
    if name is None:
        workers = operator.index(workers)
    else:
        try:
            workers = operator.index(workers)
        except TypeError:
            raise TypeError(
                f"{name}(): workers must be an integer or None, not {type(workers).__name__}"
            ) from None
    count = _cpu_count()
    if workers < 0:
        if workers < -count:
            raise ValueError(_message(
                name, f"workers value out of range; got {workers}, must not be less than {-count}"
            ))
        return workers + 1 + count
    if workers == 0:
        raise ValueError(_message(name, "workers must not be zero"))
    return min(workers, count)


def _message(name, text):
    return text if name is None else f"{name}(): {text}"


def get_workers():
    """The number of workers that conversions called with ``workers=None`` use here."""
    return default_workers.get()


class set_workers:
    """Context manager and decorator for the default number of workers of kavo's conversions.

    Parameters
    ----------
    workers : int
        The number of threads, at least 1; negative values count back from the number of CPUs
        this process may use, ``os.process_cpu_count()`` (-1 for all), and larger values are
        that number. 0 is a ValueError, a non-integer a TypeError; both are raised here, before
        the ``with`` block starts.

    Notes
    -----
    The setting belongs to the thread, or the asyncio task, that enters the block, and so does
    what the block restores on leaving: one object may be entered by several threads or tasks
    at once, and again inside its own block. As a decorator it sets the default while the
    function runs; on a coroutine function, while the coroutine runs, in the task that awaits
    it.

    Examples
    --------
    >>> import os, kavo
    >>> with kavo.set_workers(-1):
    ...     kavo.get_workers() == os.process_cpu_count()
    True
    >>> kavo.get_workers()
    1
    >>> @kavo.set_workers(1)
    ... def one_thread():
    ...     return kavo.get_workers()
    """

    def __init__(self, workers):
        self._workers = resolve_workers(workers)

    def __enter__(self):
        _entered.set(((self, default_workers.get()), _entered.get()))
        default_workers.set(self._workers)

    def __exit__(self, *exc_info):
        entered = _entered.get()
        if not entered or entered[0][0] is not self:
            raise RuntimeError(f"{self!r} is left in a context that did not enter it last")
        (_, before), rest = entered
        default_workers.set(before)
        _entered.set(rest)

    def __call__(self, function):
        # Imported here: `import kavo` stays cheap.
        import inspect

        if inspect.iscoroutinefunction(function):
            @functools.wraps(function)
            async def with_workers(*args, **kwargs):
                with self:
                    return await function(*args, **kwargs)
        else:
            @functools.wraps(function)
            def with_workers(*args, **kwargs):
                with self:
                    return function(*args, **kwargs)
        return with_workers

    def __repr__(self):
        return f"kavo.set_workers({self._workers})"
