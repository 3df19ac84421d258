"""Traceback entries that kavo.numpy adds when an error leaves one of its functions."""

import gc
import sys
import threading
import traceback

import numpy as np
import pytest

import kavo.numpy as kavo_numpy

FILE = "src/kavo/numpy"

# (function, arguments, exception, line of the failing statement)
FAILING_CALLS = [
    ("dct2dlt", (), TypeError, 17),
    ("dct2dlt", (np.zeros(3), np.zeros(3)), TypeError, 17),
    ("dct2dlt", ([1.0],), AttributeError, 21),
    ("dct2dlt", (np.zeros((2, 2)),), ValueError, 28),
    ("dlt2dct", (), TypeError, 37),
    ("dlt2dct", ([1.0],), AttributeError, 41),
    ("dlt2dct", (np.zeros(3, np.float32),), ValueError, 47),
]


def fail(name, args, exception):
    """Calls kavo.numpy.<name>(*args), which must raise `exception`; returns the exception."""
    with pytest.raises(exception) as info:
        getattr(kavo_numpy, name)(*args)
    return info.value


def callable_entry(error):
    """The first traceback entry below the calling Python frame: the module function's own."""
    tb = error.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename != FILE:
        tb = tb.tb_next
    assert tb is not None, "no entry of kavo.numpy in the traceback"
    return tb


@pytest.mark.parametrize("name, args, exception, line", FAILING_CALLS)
def test_entry_names_function_file_and_line_below_the_caller(name, args, exception, line):
    error = fail(name, args, exception)
    summary = traceback.extract_tb(error.__traceback__)
    callers = [i for i, entry in enumerate(summary) if entry.name == "fail"]
    assert callers, summary
    caller = callers[-1]
    entry = summary[caller + 1]
    assert (entry.filename, entry.lineno, entry.name) == (FILE, line, f"kavo.numpy.{name}")
    text = "".join(traceback.format_exception(error))
    assert f'File "{FILE}", line {line}, in kavo.numpy.{name}\n' in text


def test_entry_code_object_is_shared_per_line_and_function():
    codes = {}
    for name, args, exception, line in FAILING_CALLS * 2:
        code = callable_entry(fail(name, args, exception)).tb_frame.f_code
        assert (code.co_name, code.co_qualname, code.co_filename) == (
            f"kavo.numpy.{name}", f"kavo.numpy.{name}", FILE)
        assert codes.setdefault((name, line), code) is code
    assert len({id(code) for code in codes.values()}) == len(codes)


def test_entry_frame_globals_are_the_module_namespace():
    frame = callable_entry(fail("dct2dlt", (), TypeError)).tb_frame
    assert frame.f_globals is kavo_numpy.__dict__
    assert frame.f_globals["np"] is np
    assert frame.f_lineno == 17


THREADS = 16
CALLS_PER_THREAD = 3000


def burst():
    """16 threads, started together, each making failing calls at every line in its own order,
    mixed with successful ones. Returns the faults seen; every error is checked and dropped."""
    barrier = threading.Barrier(THREADS)
    faults = []
    good_input = np.arange(5.0)
    good_result = kavo_numpy.dct2dlt(good_input)

    def work(index):
        barrier.wait()
        for i in range(CALLS_PER_THREAD):
            if i % 4 == 3:
                if not np.array_equal(kavo_numpy.dct2dlt(good_input), good_result):
                    faults.append("wrong result")
                continue
            name, args, exception, line = FAILING_CALLS[(index + i) % len(FAILING_CALLS)]
            try:
                getattr(kavo_numpy, name)(*args)
            except exception as error:
                tb = error.__traceback__.tb_next
                code = tb.tb_frame.f_code
                seen = (code.co_filename, code.co_name, tb.tb_lineno, tb.tb_frame.f_globals)
                if seen != (FILE, f"kavo.numpy.{name}", line, kavo_numpy.__dict__):
                    faults.append(seen[:3])
            else:
                faults.append(f"{name}{args} did not raise")

    threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return faults


def test_many_threads_get_correct_entries_and_keep_code_objects_alive_without_leaks():
    assert burst() == []
    codes = [callable_entry(fail(name, args, exception)).tb_frame.f_code
             for name, args, exception, line in FAILING_CALLS]
    gc.collect()
    counts = [sys.getrefcount(code) for code in codes]
    assert burst() == []
    gc.collect()
    assert [sys.getrefcount(code) for code in codes] == counts
    again = [callable_entry(fail(name, args, exception)).tb_frame.f_code
             for name, args, exception, line in FAILING_CALLS]
    assert all(a is b for a, b in zip(again, codes))
