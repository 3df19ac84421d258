"""The bases of kavo.convert: the classical orthogonal polynomials on [-1, 1].

Each basis is a small immutable value: equal bases compare equal and hash alike, and its repr
is the call that makes it. Five kinds, each in its standard normalisation (that of DLMF 18.3)
or, with ``orthonormal=True``, divided by the square root of its norm h_n, so that it is
orthonormal with respect to its weight w:

    kavo.Chebyshev()            T_n                 w = (1 - x^2)^(-1/2)
    kavo.ChebyshevU()           U_n                 w = (1 - x^2)^(1/2)
    kavo.Legendre()             P_n                 w = 1
    kavo.Ultraspherical(lam)    C_n^(lam)           w = (1 - x^2)^(lam - 1/2), lam > -1/2, lam != 0
    kavo.Jacobi(alpha, beta)    P_n^(alpha, beta)   w = (1 - x)^alpha (1 + x)^beta, alpha, beta > -1

with h_n = integral of w p_n^2 over [-1, 1]. The parameters are real numbers (int, float,
fractions.Fraction, numpy.float64, ...), not bool or str; they are kept as Python floats.

The same polynomials under two names (Legendre() and Ultraspherical(0.5) and Jacobi(0, 0);
ChebyshevU() and Ultraspherical(1)) are distinct values: each names the way it is computed.
"""

import math
import numbers

__all__ = ["Basis", "Chebyshev", "ChebyshevU", "Legendre", "Ultraspherical", "Jacobi"]


def _parameter(function, name, value, low, low_text, lam=False):
    """`value` as a finite float above `low` (and not 0 for lam), else the error, headed by
    `function`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{function}(): {name} must be a real number, not {type(value).__name__}")
    try:
        x = float(value)
    except OverflowError:
        x = math.inf
    if not (math.isfinite(x) and x > low):
        rule = f"finite, greater than {low_text} and not 0" if lam else f"finite and greater than {low_text}"
        raise ValueError(f"{function}(): {name} must be {rule}; got {value!r}")
    if lam and x == 0:
        raise ValueError(
            f"{function}(): lam must not be 0, where C_n^(lam) = 0 for n >= 1; for the limit "
            f"T_n = (n/2) lim C_n^(lam)/lam use kavo.Chebyshev()"
        )
    return x + 0.0  # -0.0 as 0.0


def _orthonormal(function, value):
    # NumPy's bool too, without importing NumPy.
    if isinstance(value, bool) or type(value).__module__ == "numpy" and type(value).__name__ == "bool":
        return bool(value)
    raise TypeError(f"{function}(): orthonormal must be True or False, not {type(value).__name__}")


class Basis:
    """A basis of the polynomials on [-1, 1]: one of kavo.Chebyshev, kavo.ChebyshevU,
    kavo.Legendre, kavo.Ultraspherical and kavo.Jacobi (no others: the class takes no
    subclasses of its users').

    Attributes
    ----------
    orthonormal : bool
        False for the standard normalisation (DLMF 18.3), True for the polynomials divided by
        sqrt(h_n), orthonormal with respect to the weight.
    """

    # (alpha, beta, orthonormal): the parameters as kavo._convert reads them (0.0 where a kind
    # has none; lam as alpha), the kind coming from the exact class.
    __slots__ = ("_parameters",)
    _names: tuple[str, ...] = ()  # the parameters' names, as the constructor takes them

    def __new__(cls):
        raise TypeError("kavo.Basis stands for any basis; make one of kavo.Chebyshev(), kavo.ChebyshevU(), "
                        "kavo.Legendre(), kavo.Ultraspherical(lam) or kavo.Jacobi(alpha, beta)")

    def __init_subclass__(cls, **kwargs):
        if cls.__module__ != __name__:
            raise TypeError("kavo.Basis takes no subclasses: a conversion knows the five bases of kavo alone")
        super().__init_subclass__(**kwargs)

    @classmethod
    def _make(cls, values, orthonormal):
        self = object.__new__(cls)
        name = f"kavo.{cls.__name__}"
        alpha, beta = ([*values, 0.0, 0.0])[:2]
        object.__setattr__(self, "_parameters", (alpha, beta, _orthonormal(name, orthonormal)))
        return self

    @property
    def orthonormal(self):
        return self._parameters[2]

    def _values(self):
        return self._parameters[: len(self._names)]

    def __setattr__(self, name, value):
        raise AttributeError(f"kavo.{type(self).__name__} is immutable")

    def __delattr__(self, name):
        raise AttributeError(f"kavo.{type(self).__name__} is immutable")

    def __eq__(self, other):
        if not isinstance(other, Basis):
            return NotImplemented
        return type(self) is type(other) and self._parameters == other._parameters

    def __hash__(self):
        return hash((type(self).__name__, self._parameters))

    def __repr__(self):
        arguments = [repr(v) for v in self._values()]
        if self.orthonormal:
            arguments.append("orthonormal=True")
        return f"kavo.{type(self).__name__}({', '.join(arguments)})"

    def __reduce__(self):
        return _rebuild, (type(self).__name__, self._values(), self.orthonormal)

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self


def _rebuild(kind, values, orthonormal):
    return globals()[kind](*values, orthonormal=orthonormal)


class Chebyshev(Basis):
    """The Chebyshev polynomials of the first kind, T_n(cos t) = cos(n t) (DLMF 18.3).

    Weight (1 - x^2)^(-1/2) on (-1, 1); norms h_0 = pi, h_n = pi/2 for n >= 1; T_n(1) = 1.
    Coefficients c in this basis are the standard ones, f = sum_k c_k T_k, as kavo.cheb2leg
    takes them (not the DCT-side b of kavo.dct2dlt). orthonormal=True: T_n / sqrt(h_n).
    """

    __slots__ = ()

    def __new__(cls, *, orthonormal=False):
        return cls._make((), orthonormal)


class ChebyshevU(Basis):
    """The Chebyshev polynomials of the second kind, U_n(cos t) = sin((n + 1) t) / sin t
    (DLMF 18.3), the same as Ultraspherical(1).

    Weight (1 - x^2)^(1/2) on [-1, 1]; norms h_n = pi/2; U_n(1) = n + 1.
    orthonormal=True: U_n / sqrt(h_n).
    """

    __slots__ = ()

    def __new__(cls, *, orthonormal=False):
        return cls._make((), orthonormal)


class Legendre(Basis):
    """The Legendre polynomials P_n (DLMF 18.3), the same as Ultraspherical(0.5) and
    Jacobi(0, 0).

    Weight 1 on [-1, 1]; norms h_n = 2 / (2n + 1); P_n(1) = 1. Coefficients a in this basis are
    those of f = sum_k a_k P_k, as kavo.cheb2leg gives them. orthonormal=True: P_n / sqrt(h_n).
    """

    __slots__ = ()

    def __new__(cls, *, orthonormal=False):
        return cls._make((), orthonormal)


class Ultraspherical(Basis):
    """The ultraspherical (Gegenbauer) polynomials C_n^(lam) (DLMF 18.3), lam > -1/2, lam != 0.

    Weight (1 - x^2)^(lam - 1/2) on (-1, 1); C_n^(lam)(1) = (2 lam)_n / n!; norms
    h_n = 2^(1 - 2 lam) pi Gamma(n + 2 lam) / ((n + lam) Gamma(lam)^2 n!). For -1/2 < lam < 0
    the leading coefficient 2^n (lam)_n / n! is negative for n >= 1, and so is the orthonormal
    polynomial's: orthonormal=True divides by sqrt(h_n), which is positive. lam = 0 is refused:
    C_n^(0) = 0 for n >= 1, and its limit is the Chebyshev basis, T_n = (n/2) lim C_n^(lam)/lam.

    Ultraspherical(0.5) is the Legendre basis, Ultraspherical(1) the Chebyshev U basis.
    """

    __slots__ = ()
    _names = ("lam",)

    def __new__(cls, lam, *, orthonormal=False):
        return cls._make((_parameter("kavo.Ultraspherical", "lam", lam, -0.5, "-1/2", lam=True),), orthonormal)

    @property
    def lam(self):
        return self._parameters[0]


class Jacobi(Basis):
    """The Jacobi polynomials P_n^(alpha, beta) (DLMF 18.3), alpha > -1, beta > -1.

    Weight (1 - x)^alpha (1 + x)^beta on (-1, 1); P_n^(alpha, beta)(1) = (alpha + 1)_n / n!;
    norms h_n = 2^(alpha + beta + 1) Gamma(n + alpha + 1) Gamma(n + beta + 1) /
    ((2n + alpha + beta + 1) Gamma(n + alpha + beta + 1) n!), at n = 0
    2^(alpha + beta + 1) Gamma(alpha + 1) Gamma(beta + 1) / Gamma(alpha + beta + 2).

    Jacobi(0, 0) is the Legendre basis; Jacobi(-1/2, -1/2) and Jacobi(1/2, 1/2) are the
    Chebyshev bases T and U up to the factors T_n = n! / (1/2)_n P_n^(-1/2, -1/2) and
    U_n = (n + 1)! / (3/2)_n P_n^(1/2, 1/2) (DLMF 18.7.3, 18.7.4).
    """

    __slots__ = ()
    _names = ("alpha", "beta")

    def __new__(cls, alpha, beta, *, orthonormal=False):
        values = (_parameter("kavo.Jacobi", "alpha", alpha, -1.0, "-1"),
                  _parameter("kavo.Jacobi", "beta", beta, -1.0, "-1"))
        return cls._make(values, orthonormal)

    @property
    def alpha(self):
        return self._parameters[0]

    @property
    def beta(self):
        return self._parameters[1]
