"""The sampling scaling documented in kavo's docstrings, and the Chebyshev-to-Legendre demo."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from numpy.polynomial import chebyshev

import kavo

SCRIPT = Path(__file__).parents[2] / "examples" / "chebyshev_to_legendre.py"


@pytest.fixture(scope="module")
def demo():
    spec = importlib.util.spec_from_file_location("chebyshev_to_legendre", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def at_extreme_points(c):
    """Samples of sum_k c_k T_k at cos(pi j / (n - 1)), j = 0, ..., n - 1."""
    return chebyshev.chebval(np.cos(np.pi * np.arange(c.size) / (c.size - 1)), c)


def at_roots(c):
    """Samples of sum_k c_k T_k at cos(pi (j + 1/2) / n), j = 0, ..., n - 1."""
    return chebyshev.chebval(np.cos(np.pi * (np.arange(c.size) + 0.5) / c.size), c)


def dct_side(c):
    return np.concatenate([c[:1], c[1:] / 2])


def with_last_scaled(v, factor):
    v = v.copy()
    v[-1] *= factor
    return v


# Each case maps the Chebyshev coefficients c of a polynomial of degree below n (through kavo's
# transforms) to (what is computed, what it must equal); every relation here is one that the
# docstrings of kavo's generic functions state.
CASES = {
    "demo: dct1 of extreme-point samples, scaled":
        lambda demo, c: (demo.dct_side_coefficients(at_extreme_points(c)), dct_side(c)),
    "idct1 of extreme-point samples, last halved":
        lambda demo, c: (with_last_scaled(kavo.idct1(at_extreme_points(c)), 0.5), dct_side(c)),
    "dct of samples at the roots, over 2n":
        lambda demo, c: (kavo.dct(at_roots(c)) / (2 * c.size), dct_side(c)),
    "dct1 of b with its last entry doubled":
        lambda demo, c: (kavo.dct1(with_last_scaled(dct_side(c), 2.0)), at_extreme_points(c)),
}


@pytest.mark.parametrize("n", [2, 3, 8, 33])
@pytest.mark.parametrize("case", CASES)
def test_sampling_scaling(demo, case, n):
    c = np.random.default_rng(n).integers(-9, 10, n).astype(float)
    c[-1] = 3.0  # the last entry has a scaling of its own: never let it vanish
    computed, expected = CASES[case](demo, c)
    np.testing.assert_allclose(computed, expected, rtol=0, atol=4e-16 * n * np.abs(c).sum())


def test_too_few_samples_are_refused(demo):
    for call in (lambda: demo.chebyshev_points(1), lambda: demo.dct_side_coefficients(np.ones(1))):
        with pytest.raises(ValueError, match="at least 2"):
            call()


def test_demo_runs_and_passes_its_checks():
    done = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = [line.split()[0] for line in done.stdout.splitlines() if line[:6].strip().isdigit()]
    assert rows == ["64", "1024", "4096"]
    assert "All errors within their tolerances" in done.stdout


BATCH_SCRIPT = Path(__file__).parents[2] / "examples" / "batch_conversion.py"


def test_batch_demo_runs_and_passes_its_checks():
    # Small enough for CI, large enough that the fast method has levels (n > 128).
    done = subprocess.run([sys.executable, str(BATCH_SCRIPT), "6", "600"], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "All errors within their tolerances" in done.stdout


def test_batch_demo_coefficients_are_those_of_the_interpolant():
    spec = importlib.util.spec_from_file_location("batch_conversion", BATCH_SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    c = np.random.default_rng(3).standard_normal((3, 17))
    samples = np.stack([at_extreme_points(row) for row in c])
    np.testing.assert_allclose(module.chebyshev_coefficients(samples, axis=1), c, rtol=0, atol=1e-14)
    np.testing.assert_allclose(module.chebyshev_coefficients(samples.T, axis=0), c.T, rtol=0, atol=1e-14)
