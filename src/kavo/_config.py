"""kavo.config() and kavo.show_config(): what kavo does on this machine, and why.

What a user asks when a figure surprises them: which version, on which processor, the code paths
the kernels take and why, where method="auto" changes method, how many threads a conversion may
have, and what the fmm plan cache holds. Both load kavo._convert (and NumPy).
"""

import os

import kavo

__all__ = ["config", "show_config"]

# The code paths of the exact kernels, lowest first; the multipole steps have the same ones but
# the first, and take "portable" where the kernels take "reference".
KERNEL_PATHS = ("reference", "portable", "avx2", "avx512")

# The instruction sets that decide kavo's paths, by their /proc/cpuinfo flag, in the order shown:
# x86-64 (SSE2 under the portable path, AVX2 and AVX-512F under the wider ones) and AArch64
# (Advanced SIMD, "asimd", under the portable path).
INSTRUCTION_SETS = ("sse2", "avx", "avx2", "fma", "avx512f", "asimd")


def processor(cpuinfo):
    """(model, instruction sets) from the text of /proc/cpuinfo: the first processor's model
    name, or None where the file gives none, and those of INSTRUCTION_SETS it has."""
    fields = {}
    for line in cpuinfo.splitlines():
        key, colon, value = line.partition(":")
        if colon:
            fields.setdefault(key.strip().lower(), value.strip())
    flags = set((fields.get("flags") or fields.get("features") or "").split())
    return fields.get("model name") or None, [name for name in INSTRUCTION_SETS if name in flags]


def _read_cpuinfo():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def _why(path, best, wanted, forced):
    """Why a code path is taken: `best` is the best this processor runs, `forced` the path that
    KAVO_KERNEL_TARGET=`wanted` names (None where it names none)."""
    if path == best:
        if wanted and forced != path:
            return f"the best this processor runs; KAVO_KERNEL_TARGET={wanted} names no path it runs"
        return "the best this processor runs"
    if forced == path:
        return f"forced by KAVO_KERNEL_TARGET={wanted}"
    return f"lower than the best this processor runs ({best})"


def _plan_cache(convert):
    """(limit, bytes in use) of the fmm plan cache, through the public functions where they are."""
    get_limit = getattr(kavo, "get_plan_cache_limit", None)
    get_bytes = getattr(convert, "_plan_cache_bytes", None)
    if get_limit is not None and get_bytes is not None:
        return get_limit(), get_bytes()
    return convert._plan_cache()


def config():
    """What kavo does on this machine, and why, as a dict of plain values (JSON-able).

    Keys: "version"; "processor" ("model", "machine", "instruction_sets": the sets that decide
    kavo's paths, None where /proc/cpuinfo cannot be read); "kernels" ("path" the exact kernels
    take, "why", "paths" this build and processor run); "fmm_steps" ("path" the multipole steps
    take, "why"); "KAVO_KERNEL_TARGET" (None when unset); "auto_fmm_from" (by function name, the
    length from which method="auto" takes fmm; for "convert", where the conversion has a dense
    step); "threads" ("started" by the pool so far, "cpus" this process may use, "limit" set
    through threadpoolctl or None, "most_per_call", "default_workers" as kavo.get_workers()
    gives them here); "plan_cache" ("limit_bytes", "bytes" held now).
    """
    from kavo import _convert, _workers

    cpuinfo = _read_cpuinfo()
    model, sets = processor(cpuinfo) if cpuinfo is not None else (None, None)
    wanted = os.environ.get("KAVO_KERNEL_TARGET") or None
    supported = [name for name in KERNEL_PATHS if _convert._kernel_target_supported(name)]
    best = supported[-1]
    forced = wanted if wanted in supported else None
    best_steps, forced_steps = (_steps_path(name) if name else None for name in (best, forced))
    kernel_path, steps_path = _convert._kernel_target(), _convert._fmm_target()
    cpus = _workers._cpu_count()
    limit = _convert._thread_limit() or None
    cache_limit, cache_bytes = _plan_cache(_convert)
    return {
        "version": kavo.__version__,
        "processor": {"model": model, "machine": os.uname().machine, "instruction_sets": sets},
        "kernels": {"path": kernel_path, "why": _why(kernel_path, best, wanted, forced), "paths": supported},
        "fmm_steps": {"path": steps_path, "why": _why(steps_path, best_steps, wanted, forced_steps)},
        "KAVO_KERNEL_TARGET": wanted,
        "auto_fmm_from": dict(_convert._fmm_from()),
        "threads": {
            "started": _convert._pool_threads(),
            "cpus": cpus,
            "limit": limit,
            "most_per_call": min(cpus, limit or cpus),
            "default_workers": kavo.get_workers(),
        },
        "plan_cache": {"limit_bytes": cache_limit, "bytes": cache_bytes},
    }


def _steps_path(kernel_path):
    return "portable" if kernel_path == "reference" else kernel_path


# How the line of method="auto" names each function's crossover.
_AUTO_NAMES = {"convert": "convert, where the conversion has a dense step"}


def _size(count):
    """A number of bytes for people: 0 B, 512 B, 3.5 KiB, 256 MiB."""
    for unit in ("B", "KiB", "MiB", "GiB"):
        if count < 1024 or unit == "GiB":
            return f"{count} B" if unit == "B" else f"{count:.3g} {unit}"
        count /= 1024


def show_config():
    """Prints what kavo.config() returns, one line per subject."""
    c = config()
    p, t, cache = c["processor"], c["threads"], c["plan_cache"]
    sets = p["instruction_sets"]
    if t["limit"] is None:
        most = f"at most {t['most_per_call']} per call, the CPUs this process may use"
    else:
        most = f"at most {t['most_per_call']} per call, the threadpoolctl limit ({t['cpus']} CPUs)"
    lines = [
        ("kavo", c["version"]),
        ("processor", f"{p['model'] or 'unknown model'} ({p['machine']})"),
        ("instruction sets", "unknown (no /proc/cpuinfo)" if sets is None else " ".join(sets) or "none of note"),
        ("kernel path", f"{c['kernels']['path']}: {c['kernels']['why']} "
                        f"(it runs {', '.join(c['kernels']['paths'])})"),
        ("multipole path", f"{c['fmm_steps']['path']}: {c['fmm_steps']['why']}"),
        ('method="auto"', "fmm from " + ", ".join(f"n = {n} ({_AUTO_NAMES.get(name, name)})"
                                                  for name, n in c["auto_fmm_from"].items()) + "; direct below"),
        ("threads", f"{t['started']} started; {most}"),
        ("default workers", f"{t['default_workers']} (kavo.set_workers)"),
        ("fmm plan cache", f"{_size(cache['bytes'])} in use of {_size(cache['limit_bytes'])}"),
    ]
    width = max(len(label) for label, _ in lines) + 2
    for label, text in lines:
        print(f"{label}:".ljust(width) + text if label != "kavo" else f"kavo {text}")
