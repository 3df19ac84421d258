"""kavo's thread pool under threadpoolctl.

threadpoolctl finds the thread pools of a process among its loaded shared libraries, by file
name, and limits each through a controller class registered with it. kavo's controller matches
the file of kavo._convert, the module whose pool runs the conversions, and lists it with the
user_api "kavo":

    >>> from threadpoolctl import threadpool_limits
    >>> with threadpool_limits(1):                  # every pool, kavo's among them
    ...     kavo.cheb2leg(c, workers=4)             # runs on the calling thread alone
    >>> with threadpool_limits(2, user_api="kavo"):  # kavo's pool alone
    ...     ...

kavo's pool is neither a BLAS nor OpenMP, so it takes neither of those names: a limit that a
library sets on BLAS around its own parallel loops leaves kavo alone, and a limit with no
user_api (the usual call) reaches it.

The limit caps the threads of every conversion in the process, whatever `workers` asks (the
pool's cap, kavo._convert._set_thread_limit). threadpoolctl reads it back as the most threads a
conversion may use: the limit, or without one the CPUs this process may use
(os.process_cpu_count()); a limit of that many or more is no limit, since no conversion uses
more threads than that.

kavo._convert calls register_when_imported() when it is imported. threadpoolctl is not imported
for it: the controller is registered at once if threadpoolctl is already imported, and
otherwise when it is, by a finder put first on sys.meta_path that answers for threadpoolctl
alone and takes itself off once that module has run. threadpoolctl sees kavo's pool only once
kavo._convert is loaded: a threadpool_limits block entered before the first conversion of a
NumPy array or a list leaves that conversion, and those after it in the block, unlimited.
"""

import sys

__all__ = ["register_when_imported"]

# kavo._convert, once it has called register_when_imported; the controller is registered once.
_convert = None
_registered = False


def register_when_imported(convert):
    """Registers the controller of the pool of `convert`, the module kavo._convert being
    imported, with threadpoolctl: now if threadpoolctl is imported, else when it is."""
    global _convert
    _convert = convert
    module = sys.modules.get("threadpoolctl", False)
    if module is None:  # its import is blocked: it will never be imported
        return
    if module is not False:
        _register(module)
    elif not any(isinstance(finder, _WhenImported) for finder in sys.meta_path):
        sys.meta_path.insert(0, _WhenImported())


def _register(threadpoolctl):
    global _registered
    if _registered:
        return
    threadpoolctl.register(_controller_class(threadpoolctl))
    _registered = True


def _controller_class(threadpoolctl):
    """kavo's controller: a threadpoolctl.LibController subclass, made when threadpoolctl is
    there to be subclassed."""
    import os

    import kavo
    from kavo import _workers

    convert = _convert

    def limit_for(num_threads):
        """The pool's cap for a threadpoolctl limit: 0 (none) for the CPUs this process may use
        or more, at least 1 below."""
        num_threads = int(num_threads)
        return 0 if num_threads >= _workers._cpu_count() else max(num_threads, 1)

    class KavoController(threadpoolctl.LibController):
        """kavo's thread pool: the file of kavo._convert."""

        user_api = "kavo"
        internal_api = "kavo"
        filename_prefixes = (os.path.basename(convert.__file__).lower(),)

        def get_num_threads(self):
            return convert._thread_limit() or _workers._cpu_count()

        def set_num_threads(self, num_threads):
            convert._set_thread_limit(limit_for(num_threads))

        def get_version(self):
            return kavo.__version__

    return KavoController


class _WhenImported:
    """A finder that finds nothing by itself: asked for threadpoolctl, it lets the finders after
    it find the module and gives it a loader that has the controller registered once the
    module's code has run. The finder stays until then: a look-up that loads nothing
    (importlib.util.find_spec) leaves it in place."""

    def find_spec(self, name, path=None, target=None):
        if name != "threadpoolctl":
            return None
        for finder in list(sys.meta_path):
            find = getattr(finder, "find_spec", None) if not isinstance(finder, _WhenImported) else None
            spec = find(name, path, target) if find is not None else None
            if spec is not None:
                break
        else:
            return None
        if hasattr(spec.loader, "exec_module"):
            spec.loader = _RegisterAfter(spec.loader)
        return spec


class _RegisterAfter:
    """The loader of threadpoolctl, which registers kavo's controller after running the module
    and takes the finder off sys.meta_path. The module gets its own loader back first, so that
    nothing sees this one afterwards."""

    def __init__(self, loader):
        self.loader = loader

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        module.__loader__ = module.__spec__.loader = self.loader
        self.loader.exec_module(module)
        for finder in [f for f in sys.meta_path if isinstance(f, _WhenImported)]:
            try:
                sys.meta_path.remove(finder)
            except ValueError:  # another thread took it off first
                pass
        try:
            _register(module)
        except Exception as exc:  # threadpoolctl itself must import all the same
            import warnings

            warnings.warn(f"kavo's thread pool is not registered with threadpoolctl: {exc!r}",
                          RuntimeWarning, stacklevel=2)
