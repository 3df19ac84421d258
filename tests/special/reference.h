// What the tests of kavo_special measure against: R(z; a, b) = Gamma(z + a) / Gamma(z + b) in
// binary128, by a route of its own:
//   - the upward recurrence R(z) = R(z + 1) (z + b) / (z + a) in binary128 until w = z + (a + b - 1)/2
//     reaches 200 (a relative error near 1e-34 per step);
//   - there ln R = delta ln w + sum_(j=1..8) L_j(delta) w^(-2j) with the L_j as polynomials in
//     delta (DLMF 5.11.8, the odd Bernoulli terms cancelling), whose first omitted term is below
//     1e-22 for |delta| <= 32 at w >= 200;
//   - exp and ln in binary128 without a library (so that every compiler builds this): exp from 2^k
//     times the Taylor series at r / 256, squared eight times; ln by two Newton steps on exp from
//     the double logarithm. Both within 1e-30 here.
// At the decimal parameters of the published values (accuracy_test.cpp) it agrees with them to
// 1e-22.
#ifndef KAVO_TESTS_SPECIAL_REFERENCE_H
#define KAVO_TESTS_SPECIAL_REFERENCE_H

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace kavo::special::test {

using Quad = __float128;

inline Quad quad_abs(Quad x) { return x < 0 ? -x : x; }

// e^x for |x| < 1000.
inline Quad quad_exp(Quad x) {
  const Quad ln2 = static_cast<Quad>(0x1.62e42fefa39efp-1) + static_cast<Quad>(0x1.abc9e3b39803fp-56) +
                   static_cast<Quad>(0x1.7b57a079a1934p-111);
  const int k = static_cast<int>(std::nearbyint(static_cast<double>(x / ln2)));
  const Quad r = (x - k * ln2) / 256;
  Quad term = 1, sum = 1;
  for (int n = 1; n <= 14; ++n) {
    term = term * r / n;
    sum += term;
  }
  for (int i = 0; i < 8; ++i) sum *= sum;
  const Quad half = std::ldexp(1.0, k / 2);
  return sum * half * half * (k % 2 == 0 ? 1.0 : k > 0 ? 2.0 : 0.5);
}

// ln x for x > 0 in the double range.
inline Quad quad_log(Quad x) {
  Quad y = std::log(static_cast<double>(x));
  for (int i = 0; i < 2; ++i) y = y - 1 + x * quad_exp(-y);
  return y;
}

// A decimal number such as "-6.309574832910533418570479e-14", to about 1e-33 relative (at most 34
// digits: the integer of the digits is exact, and so is 10^e for |e| <= 48).
inline Quad quad_from_text(const char* text) {
  Quad digits = 0, sign = 1;
  int exponent = 0;
  if (*text == '-') sign = -1, ++text;
  for (bool after_point = false; *text != '\0' && *text != 'e'; ++text) {
    if (*text == '.') {
      after_point = true;
      continue;
    }
    digits = digits * 10 + (*text - '0');
    exponent -= after_point ? 1 : 0;
  }
  if (*text == 'e') exponent += std::atoi(text + 1);
  Quad power = 1;
  for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) power *= 10;
  return sign * (exponent < 0 ? digits / power : digits * power);
}

// p(x) = c[0] + c[1] x + ... for the coefficients given lowest first.
inline Quad polynomial(Quad x, std::initializer_list<double> c) {
  Quad s = 0;
  for (auto it = c.end(); it != c.begin();) s = s * x + *--it;
  return s;
}

inline Quad reference_ratio(Quad qa, Quad qb, Quad z) {
  const Quad delta = qa - qb, center = (qa + qb - 1) / 2;
  Quad x = z, product = 1;
  for (; x + center < 200; x += 1) product *= (x + qb) / (x + qa);
  const Quad w = x + center, u = 1 / (w * w), d2 = delta * delta, base = -delta * (d2 - 1);
  const Quad L[8] = {
      base / 24,
      base * polynomial(d2, {-7, 3}) / 960,
      base * polynomial(d2, {31, -18, 3}) / 8064,
      base * polynomial(d2, {-381, 239, -55, 5}) / 92160,
      base * (d2 - 5) * polynomial(d2, {-511, 225, -37, 3}) / 337920,
      base * polynomial(d2, {-1414477, 910573, -233570, 32410, -2625, 105}) / 67092480,
      base * polynomial(d2, {860055, -554422, 143093, -20356, 1809, -102, 3}) / 10321920,
      base * polynomial(d2, {-118518239, 76427561, -19756875, 2829325, -258045, 15995, -665, 15}) / 267386880,
  };
  Quad series = 0;
  for (int j = 7; j >= 0; --j) series = (series + L[j]) * u;
  return product * quad_exp(delta * quad_log(w) + series);
}

// |value - exact| / |exact| in units of 2^-53.
inline double ulps(double value, Quad exact) {
  const Quad error = (static_cast<Quad>(value) - exact) / exact;
  return static_cast<double>(error < 0 ? -error : error) * 0x1p53;
}

}  // namespace kavo::special::test

#endif  // KAVO_TESTS_SPECIAL_REFERENCE_H
