// Arithmetic without the floating-point unit, for checking the kernels:
//   - soft::add, sub, mul, div: binary64 operations computed exactly on integers and rounded
//     once, to nearest with ties to even, so a result cannot be fused, reassociated or kept in
//     wider precision by the compiler. Finite normal results only (the tests stay in range).
//   - Rational: exact fractions on __int128, for the matrix entries at small counts.
#ifndef KAVO_TESTS_KERNELS_EXACT_H
#define KAVO_TESTS_KERNELS_EXACT_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "../support/bits.h"

namespace kavo::test {

using u128 = unsigned __int128;
using i128 = __int128;

namespace soft {

// A finite non-zero double as (-1)^neg * m * 2^e.
struct Unpacked {
  bool neg;
  std::uint64_t m;
  int e;
};

inline Unpacked unpack(double x) {
  if (!std::isfinite(x)) throw std::domain_error("soft float: operand not finite");
  const std::uint64_t b = bits_of(x);
  const int field = static_cast<int>((b >> 52) & 0x7ff);
  const std::uint64_t frac = b & ((std::uint64_t{1} << 52) - 1);
  if (field == 0) return {(b >> 63) != 0, frac, -1074};
  return {(b >> 63) != 0, frac | (std::uint64_t{1} << 52), field - 1075};
}

inline int bit_length(u128 m) {
  const auto hi = static_cast<std::uint64_t>(m >> 64);
  return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<std::uint64_t>(m));
}

// Rounds (-1)^neg * (m + f) * 2^e to binary64, where 0 <= f < 1 and `inexact` says f > 0.
// Callers pass m with more than 53 bits whenever `inexact` is set, so f only breaks ties.
inline double round_to_double(bool neg, u128 m, int e, bool inexact) {
  if (m == 0) throw std::domain_error("soft float: zero mantissa");
  const int len = bit_length(m);
  if (len > 53) {
    const int shift = len - 53;
    const u128 rest = m & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    m >>= shift;
    e += shift;
    if (rest > half || (rest == half && (inexact || (m & 1) != 0))) {
      m += 1;
      if (m == (u128{1} << 53)) {
        m >>= 1;
        e += 1;
      }
    }
  } else if (inexact) {
    throw std::logic_error("soft float: too few bits to round");
  }
  const int top = e + bit_length(m) - 1;  // exponent of the leading bit
  if (top < -1022 || top > 1023) throw std::domain_error("soft float: result not a normal number");
  const double magnitude = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(m)), e);
  return neg ? -magnitude : magnitude;
}

inline double mul(double a, double b) {
  if (a == 0.0 || b == 0.0) {
    unpack(a == 0.0 ? b : a);  // rejects non-finite operands
    return std::signbit(a) != std::signbit(b) ? -0.0 : 0.0;
  }
  const Unpacked x = unpack(a), y = unpack(b);
  return round_to_double(x.neg != y.neg, u128{x.m} * y.m, x.e + y.e, false);
}

inline double div(double a, double b) {
  if (b == 0.0) throw std::domain_error("soft float: division by zero");
  const Unpacked y = unpack(b);
  if (a == 0.0) return std::signbit(a) != y.neg ? -0.0 : 0.0;
  const Unpacked x = unpack(a);
  const u128 num = u128{x.m} << 64;  // the quotient has at least 64 bits
  return round_to_double(x.neg != y.neg, num / y.m, x.e - 64 - y.e, num % y.m != 0);
}

inline double add(double a, double b) {
  if (a == 0.0 && b == 0.0) return std::signbit(a) && std::signbit(b) ? -0.0 : 0.0;
  Unpacked x = unpack(a == 0.0 ? b : a), y = unpack(b == 0.0 ? a : b);
  if (a == 0.0) return b;
  if (b == 0.0) return a;
  if (x.e < y.e) std::swap(x, y);
  // x scaled up by 2^64 leaves room for y's bits; a y more than 64 places below only breaks
  // ties, and one unit in the last place stands for it.
  const u128 mx = u128{x.m} << 64;
  const int shift = x.e - y.e;
  const u128 my = shift <= 64 ? u128{y.m} << (64 - shift) : u128{1};
  const int e = x.e - 64;
  if (x.neg == y.neg) return round_to_double(x.neg, mx + my, e, false);
  if (mx == my) return 0.0;
  return mx > my ? round_to_double(x.neg, mx - my, e, false) : round_to_double(y.neg, my - mx, e, false);
}

inline double sub(double a, double b) { return add(a, -b); }

}  // namespace soft

// An exact fraction p/q in lowest terms, q > 0; overflowing 128 bits throws.
struct Rational {
  i128 p = 0;
  i128 q = 1;

  static i128 gcd(i128 a, i128 b) {
    if (a < 0) a = -a;
    while (b != 0) {
      const i128 t = a % b;
      a = b;
      b = t < 0 ? -t : t;
    }
    return a;
  }
  static Rational make(i128 p, i128 q) {
    if (q < 0) p = -p, q = -q;
    const i128 g = gcd(p, q);
    return g == 0 ? Rational{0, 1} : Rational{p / g, q / g};
  }
  static i128 times(i128 a, i128 b) {
    i128 r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("rational: overflow");
    return r;
  }
  static i128 plus(i128 a, i128 b) {
    i128 r;
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("rational: overflow");
    return r;
  }
  friend Rational operator+(Rational a, Rational b) {
    return make(plus(times(a.p, b.q), times(b.p, a.q)), times(a.q, b.q));
  }
  friend Rational operator*(Rational a, Rational b) { return make(times(a.p, b.p), times(a.q, b.q)); }
  friend Rational operator/(Rational a, Rational b) { return make(times(a.p, b.q), times(a.q, b.p)); }
  friend bool operator==(Rational a, Rational b) = default;

  // The binary64 value nearest to p/q.
  double nearest() const {
    if (p == 0) return 0.0;
    const u128 num = static_cast<u128>(p < 0 ? -p : p), den = static_cast<u128>(q);
    const int shift = 120 - soft::bit_length(num);  // num << shift still fits, and so the
    const u128 scaled = num << shift;               // quotient has 120 - len(q) >= 64 bits
    if (soft::bit_length(den) > 56) throw std::domain_error("rational: denominator too large");
    return soft::round_to_double(p < 0, scaled / den, -shift, scaled % den != 0);
  }
};

}  // namespace kavo::test

#endif  // KAVO_TESTS_KERNELS_EXACT_H
