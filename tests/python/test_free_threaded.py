"""On a free-threaded interpreter, loading kavo.numpy turns the GIL on, with a warning."""

import sysconfig

import pytest

from conftest import run_python

free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not free_threaded, reason="needs a free-threaded interpreter (3.14t)")
def test_import_enables_the_gil_with_one_warning():
    result = run_python("""
        import sys, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import kavo.numpy
        texts = [str(w.message) for w in caught if w.category is RuntimeWarning]
        assert len(texts) == 1 and "kavo.numpy" in texts[0], texts
        assert sys._is_gil_enabled()
    """)
    assert result.returncode == 0


@pytest.mark.skipif(free_threaded, reason="the standard build always has the GIL")
def test_import_on_the_standard_build_gives_no_warning():
    run_python("""
        import warnings
        warnings.simplefilter("error")
        import kavo.numpy
    """)
