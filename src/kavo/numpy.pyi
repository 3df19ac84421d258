"""The NumPy implementations of kavo.dct2dlt and kavo.dlt2dct."""

import numpy as np
from numpy.typing import NDArray

def dct2dlt(b: NDArray[np.float64]) -> NDArray[np.float64]: ...
def dlt2dct(a: NDArray[np.float64]) -> NDArray[np.float64]: ...
