"""The plans of ``method="fmm"`` and of kavo.convert kept for reuse, and the memory they may take.

A conversion by fmm needs a plan for each length and direction, about 17 n doubles (136 MiB at
n = 2^20), which takes a few times as long to make as one conversion; kavo.convert needs one for
each pair of bases, transpose, method and length, kept in the same cache. The plans are kept for later
calls: the most recently used ones within a limit of bytes (by default 268435456, 256 MiB), and
the most recently used plan even when it alone passes the limit, while it takes at most an eighth
of the physical memory. The setting belongs to the process; a process made by fork keeps it and
starts with no plans.
"""

__all__ = ["set_plan_cache_limit", "get_plan_cache_limit"]


def set_plan_cache_limit(bytes):
    """Sets the most memory, in bytes, that the plans of method="fmm" and of kavo.convert kept
    for reuse take, and returns the previous limit.

    `bytes` is an integer of at least 0 (TypeError, ValueError otherwise); 0 keeps no plan, and a
    value beyond what memory can hold sets no limit. Lowering the limit drops the least recently
    used plans at once (a plan in use lives until its call ends).
    """
    # Imported here: `import kavo` stays cheap (kavo._convert imports NumPy).
    from kavo import _convert

    return _convert._set_plan_cache_limit(bytes)


def get_plan_cache_limit():
    """The most memory, in bytes, that the plans of method="fmm" kept for reuse take (see
    kavo.set_plan_cache_limit)."""
    from kavo import _convert

    return _convert._get_plan_cache_limit()
