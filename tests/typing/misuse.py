"""Misuses of kavo that its stubs must make mypy reject: tests/typing/run.sh expects an error on
each line marked "# error: CODE", with that code, and on no other line."""

import numpy as np
from dask.array.core import Array
from numpy.typing import NDArray

import kavo
import kavo.generic

c32 = np.zeros(5, np.float32)
c64 = np.zeros(5)
f128 = np.zeros(5, np.longdouble)  # computed in float64 it would lose its precision: refused
c256 = np.zeros(5, np.clongdouble)

kavo.cheb2leg(c32, out=c64)  # error: type-var
kavo.leg2cheb(c64, method="fast")  # error: call-overload
kavo.cheb2leg("1 2 3")  # error: arg-type
wrong: NDArray[np.float32] = kavo.leg2cheb(c64)  # error: assignment
kavo.dct2dlt(c32)  # error: arg-type
kavo.dct1(c64, 2)  # error: call-arg
kavo.dct2dlt(a=c64)  # error: call-arg
kavo.cheb2leg(f128)  # error: type-var
kavo.leg2cheb(c256, axis=0)  # error: type-var
kavo.leg2cheb(a=[np.longdouble(1)])  # error: arg-type
kavo.set_workers("4")  # error: arg-type
kavo.generic.GenericFunction("g").register(3, len)  # error: arg-type
kavo.convert(c64, kavo.Legendre, kavo.Chebyshev())  # error: call-overload
kavo.convert(c64, kavo.Legendre())  # error: call-overload
kavo.convert(c32, kavo.Legendre(), kavo.Chebyshev(), out=c64)  # error: type-var
kavo.cheb2leg(c64, transpose=1.5)  # error: call-overload
kavo.Jacobi("0.5", 0)  # error: arg-type
kavo.Legendre(True)  # error: call-arg
kavo.Basis()  # error: abstract
kavo.Jacobi(0, 0).alpha = 1.0  # error: misc


def lazily(c: Array) -> None:
    kavo.cheb2leg(c, out=c)  # error: call-overload
