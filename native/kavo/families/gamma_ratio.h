// Gamma-function ratios R(z; a, b) = Gamma(z + a) / Gamma(z + b) and the factors of the
// conversion matrices built on them, without ever forming Gamma itself (it overflows past 171)
// and without exp(lgamma - lgamma) (1e-12 relative at z = 1000). Internal to kavo_families.
//
// The expansion (from DLMF 5.11.8; the odd Bernoulli terms cancel since B_k(1 - x) = (-1)^k B_k(x)):
// with delta = a - b and w = z + (a + b - 1) / 2,
//   ln R = delta ln w + sum_{j >= 1} L_j(delta) w^(-2j),  L_j = -2 B_{2j+1}((1 + delta) / 2) / ((2j)(2j + 1)),
// ten terms, used from w >= max(7.5, 2.6 |delta|) (truncation below 1e-17 there); below, the
// upward recurrence R(z) = R(z + 1) (z + b) / (z + a). The parameters are long doubles, so that
// a difference such as (gamma + beta + 1) - (beta + 1) is exact: ln w (up to 16) would multiply
// the rounding of delta in double.
//
// Two evaluations: in long double (the tables, about 110 ns) and in double (the samples of the
// multipole method's far field: delta split into its double and the tail, R = w^delta_hi
// exp(S + delta_lo ln w); a few ulp for |delta| <= 6).
#ifndef KAVO_FAMILIES_GAMMA_RATIO_H
#define KAVO_FAMILIES_GAMMA_RATIO_H

#include <cstddef>
#include <vector>

namespace kavo::families::detail {

using Real = long double;

inline constexpr int series_terms = 10;

// The parameters and the series' coefficients L_1 .. L_10 in one precision.
template <class T>
struct Series {
  T a = 0, b = 0;
  T center = 0;   // (a + b - 1) / 2
  T start = 7.5;  // the smallest w the series is used at
  T terms[series_terms] = {};
};

// What R(.; a, b) needs, worked out once: the series in long double and in double, delta = a - b
// in long double and as a double and its tail.
struct Ratio {
  Series<Real> wide;
  Series<double> narrow;
  Real delta = 0;
  double delta_hi = 0, delta_lo = 0;
};

Ratio make_ratio(Real a, Real b) noexcept;

// Gamma(z + a) / Gamma(z + b); z + a must not be a pole (0, -1, -2, ...). 0 where z + b is one.
Real ratio(const Ratio& r, Real z) noexcept;
double ratio_fast(const Ratio& r, double z) noexcept;

// Whether x is 0, -1, -2, ...: a pole of Gamma.
bool is_pole(Real x) noexcept;

// A factor of the conversion matrices: f(u) = c Gamma(u + a) / Gamma(u + b) for u >= first, and
// 0 below (the entries kept apart). Tables over integers are made by the recurrence
// f(u + 1) = f(u) (u + a) / (u + b) in long double from f(first), re-seeded from the series every
// `reseed` entries; a factor whose product terminates (u + a reaches 0 at u >= first, as in
// (-p)_k / k!) is the recurrence alone, exactly 0 beyond its last nonzero value.
struct Factor {
  Ratio r;
  Real c = 1;            // 0: terminating
  int first = 0;         // 0 or 1
  Real first_value = 1;  // f(first)
  bool terminating = false;
};

// In long double the recurrence drifts by about 2^-64 a step: 128 steps stay within a sixteenth
// of an ulp of double (re-seeding a double recurrence every 8 would still leave it at up to 11 ulp).
inline constexpr int reseed = 128;

// scale (a)_u / (b)_u: the Pochhammer form, f(0) = scale, finite also when a is 0, -1, -2, ...
Factor pochhammer(Real a, Real b, Real scale = 1) noexcept;
// scale Gamma(u + a) / Gamma(u + b) from u = first on (first = 1 when u + a is a pole at 0).
Factor gamma_ratio(Real a, Real b, Real scale = 1, int first = 0) noexcept;
// f(first) = value: the constant c from the recurrence's start.
Factor anchored(Real a, Real b, int first, Real value) noexcept;

// f at a real u >= 0 (0 below first).
double factor_at(const Factor& f, double u) noexcept;
// The sign of f(u) for an integer u >= 0 (0 below first or where f vanishes).
int factor_sign(const Factor& f, long long u) noexcept;
// Where the sign is settled: f(u) has the sign of f at large u for every integer u >= this.
long long sign_settled_from(const Factor& f) noexcept;

// f at many reals u, for the far-field samples of a kernel plan: the arguments w = u + (a + b - 1)/2
// fall in cells of the doubles with the same exponent and top five fraction bits, w_c the middle
// of w's cell, |e| <= 1/63, and in a cell
//   f(u) = f(u_c) (1 + e)^delta exp(S(w_c (1 + e)) - S(w_c)) = sum_k psi_k e^k,  e = (w - w_c) / w_c,
// a power series whose coefficients psi_k (k < 10; the rest below 1e-17 of psi_0 for |delta| <= 8)
// are made once per cell in long double from f(u_c) and the expansion's coefficients (the
// logarithm's series, then the exponential's). A value costs one Horner pass: about 2 ulp, against
// a pow, an exp and a log of factor_at. Arguments outside the cells' range (w < max(16, the
// series' start) or w >= 2^40) go to factor_at.
class Sampler {
 public:
  explicit Sampler(const Factor& f);
  // out[k] = f(u[k]) for k < count, four at a time.
  void values(const double* u, double* out, std::size_t count);

 private:
  static constexpr int terms = 10;
  struct Cell {
    bool made = false;
    double inverse = 0;  // 1 / w_c
    double psi[terms] = {};
  };
  const Cell* cell_of(double u, double& e);  // null: outside the cells
  void make(Cell& cell, double w_c);
  const Factor* f_;
  double center_ = 0, lowest_ = 16;
  std::vector<Cell> cells_;
};

// out[t] = f(u0 + step t) for t < count, step 1 or 2 (u0 >= 0), rounded once from long double.
void factor_table(const Factor& f, long long u0, int step, std::size_t count, double* out) noexcept;
// The same in long double (for products of factors rounded once).
void factor_table(const Factor& f, long long u0, int step, std::size_t count, Real* out) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_GAMMA_RATIO_H
