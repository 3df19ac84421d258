// Gamma-function ratios by the even-power expansion and the upward recurrence (gamma_ratio.h).
#include "kavo/families/gamma_ratio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kavo::families::detail {
namespace {

// B_{2i} for i = 0 .. 10.
constexpr Real bernoulli[11] = {1.0L,           1.0L / 6, -1.0L / 30,     1.0L / 42,      -1.0L / 30,      5.0L / 66,
                                -691.0L / 2730, 7.0L / 6, -3617.0L / 510, 43867.0L / 798, -174611.0L / 330};

// B_n(1/2 + y) for odd n <= 21: sum over even k of binom(n, k) (2^(1-k) - 1) B_k y^(n-k) (the odd
// k vanish at 1/2), by Horner's rule in y^2 from the highest power down.
Real bernoulli_at_half_plus(int n, Real y) noexcept {
  Real sum = 0, binom = 1;  // binom(n, k)
  const Real y2 = y * y;
  for (int k = 0; k <= n; k += 2) {
    sum = sum * y2 + binom * (std::ldexp(1.0L, 1 - k) - 1) * bernoulli[k / 2];
    binom = binom * (n - k) * (n - k - 1) / ((k + 1) * (k + 2));
  }
  return sum * y;  // n - k is odd: the lowest power is y^1
}

}  // namespace

Ratio make_ratio(Real a, Real b) noexcept {
  Ratio r;
  Series<Real>& w = r.wide;
  w.a = a;
  w.b = b;
  r.delta = a - b;
  w.center = (a + b - 1) / 2;
  w.start = std::fmax(7.5L, 2.6L * std::fabs(r.delta));
  for (int j = 1; j <= series_terms; ++j)
    w.terms[j - 1] = -2 * bernoulli_at_half_plus(2 * j + 1, r.delta / 2) / ((2 * j) * (2 * j + 1));
  Series<double>& d = r.narrow;
  d.a = static_cast<double>(a);
  d.b = static_cast<double>(b);
  d.center = static_cast<double>(w.center);
  d.start = static_cast<double>(w.start);
  for (int j = 0; j < series_terms; ++j) d.terms[j] = static_cast<double>(w.terms[j]);
  r.delta_hi = static_cast<double>(r.delta);
  r.delta_lo = static_cast<double>(r.delta - r.delta_hi);
  return r;
}

namespace {

// R(z) = p R(z') with z' = z + k the first at which w = z' + center passes the series' start, and
// the series there: ln R(z') = delta ln w + sum.
template <class T>
struct Reduced {
  T p, w, sum;
};

template <class T>
Reduced<T> reduce(const Series<T>& c, T z) noexcept {
  T p = 1;
  while (z + c.center < c.start) {
    p *= (z + c.b) / (z + c.a);
    z += 1;
  }
  const T w = z + c.center, u = 1 / (w * w);
  T s = c.terms[series_terms - 1];
  for (int j = series_terms - 2; j >= 0; --j) s = c.terms[j] + u * s;
  return {p, w, u * s};
}

}  // namespace

Real ratio(const Ratio& r, Real z) noexcept {
  const Reduced<Real> x = reduce(r.wide, z);
  return x.p * std::exp(r.delta * std::log(x.w) + x.sum);
}

double ratio_fast(const Ratio& r, double z) noexcept {
  const Reduced<double> x = reduce(r.narrow, z);
  const double tail = r.delta_lo == 0 ? 0 : r.delta_lo * std::log(x.w);
  return x.p * std::pow(x.w, r.delta_hi) * std::exp(x.sum + tail);
}

bool is_pole(Real x) noexcept { return x <= 0 && x == std::floor(x); }

Factor anchored(Real a, Real b, int first, Real value) noexcept {
  Factor f;
  f.r = make_ratio(a, b);
  f.first = first;
  f.first_value = value;
  f.terminating = is_pole(first + a);
  f.c = f.terminating ? 0 : value / ratio(f.r, first);
  return f;
}

Factor pochhammer(Real a, Real b, Real scale) noexcept { return anchored(a, b, 0, scale); }

Factor gamma_ratio(Real a, Real b, Real scale, int first) noexcept {
  Factor f;
  f.r = make_ratio(a, b);
  f.first = first;
  f.c = scale;
  f.first_value = scale * ratio(f.r, first);
  return f;
}

namespace {

// f(u) for an integer u >= first of a terminating factor: the recurrence from f(first).
Real terminating_at(const Factor& f, long long u) noexcept {
  Real v = f.first_value;
  for (long long t = f.first; t < u && v != 0; ++t) v = v * ((t + f.r.wide.a) / (t + f.r.wide.b));
  return v;
}

template <class Out>
void table_of(const Factor& f, long long u0, int step, std::size_t count, Out* out) noexcept {
  std::size_t t = 0;
  for (; t < count && u0 + step * static_cast<long long>(t) < f.first; ++t) out[t] = 0;
  if (t == count) return;
  long long u = u0 + step * static_cast<long long>(t);
  Real v = u == f.first ? f.first_value : f.terminating ? terminating_at(f, u) : f.c * ratio(f.r, u);
  long long seeded = u;
  for (;;) {
    out[t] = static_cast<Out>(v);
    if (++t == count) return;
    // A value 0 of a factor that does not terminate is at a pole of Gamma(u + b): seed past it.
    if (!f.terminating && (u + step - seeded >= reseed || v == 0)) {
      u += step;
      v = f.c * ratio(f.r, u);
      seeded = u;
    } else {
      for (int i = 0; i < step; ++i, ++u) v = v * ((u + f.r.wide.a) / (u + f.r.wide.b));
    }
  }
}

}  // namespace

double factor_at(const Factor& f, double u) noexcept {
  if (u < f.first) return 0;
  if (f.terminating) return u == std::floor(u) ? static_cast<double>(terminating_at(f, static_cast<long long>(u))) : 0;
  return static_cast<double>(f.c) * ratio_fast(f.r, u);
}

namespace {

// The cells: w_c keeps the exponent and the top five fraction bits of w, for w in [1, 2^40).
constexpr int cell_bits = 5;
constexpr std::uint64_t cell_mask = ~((std::uint64_t{1} << (52 - cell_bits)) - 1);
constexpr int cells = 40 << cell_bits;

}  // namespace

// binom(2j + k - 1, k) for j <= 10, k < 12.
struct Binomials {
  Real at[series_terms + 1][16] = {};
  constexpr Binomials() {
    for (int j = 1; j <= series_terms; ++j) {
      Real b = 1;
      for (int k = 0; k < 16; ++k) {
        at[j][k] = b;
        b = b * (2 * j + k) / (k + 1);
      }
    }
  }
};
constexpr Binomials binomials;

Sampler::Sampler(const Factor& f) : f_(&f) {
  center_ = static_cast<double>(f.r.narrow.center);
  lowest_ = std::fmax(16.0, f.r.narrow.start);
  if (!f.terminating) cells_.resize(cells);
}

const Sampler::Cell* Sampler::cell_of(double u, double& e) {
  const double w = u + center_;
  if (cells_.empty() || u < f_->first || !(w >= lowest_) || w >= 0x1p40) return nullptr;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(w);
  const double w_c = std::bit_cast<double>((bits & cell_mask) | (std::uint64_t{1} << (51 - cell_bits)));  // the middle
  // (biased exponent - 1023, top bits) as one index: the bits from 47 up, less those of 1.0.
  Cell& cell = cells_[(bits >> (52 - cell_bits)) - (std::uint64_t{1023} << cell_bits)];
  if (!cell.made) make(cell, w_c);
  e = (w - w_c) * cell.inverse;
  return &cell;
}

void Sampler::values(const double* u, double* out, std::size_t count) {
  constexpr std::size_t ways = 4;  // independent Horner chains at once
  for (std::size_t k = 0; k < count; k += ways) {
    const std::size_t these = std::min(ways, count - k);
    const Cell* c[ways];
    double e[ways] = {}, sum[ways];
    for (std::size_t i = 0; i < these; ++i) {
      c[i] = cell_of(u[k + i], e[i]);
      if (c[i] == nullptr) out[k + i] = factor_at(*f_, u[k + i]);
    }
    for (std::size_t i = these; i < ways; ++i) c[i] = nullptr;
    for (std::size_t i = 0; i < ways; ++i) sum[i] = c[i] != nullptr ? c[i]->psi[terms - 1] : 0;
    for (int t = terms - 2; t >= 0; --t)
      for (std::size_t i = 0; i < ways; ++i)
        if (c[i] != nullptr) sum[i] = c[i]->psi[t] + e[i] * sum[i];
    for (std::size_t i = 0; i < these; ++i)
      if (c[i] != nullptr) out[k + i] = sum[i];
  }
}

void Sampler::make(Cell& cell, double w_c) {
  const Series<Real>& c = f_->r.wide;
  const Real w = w_c, value = f_->c * ratio(f_->r, w - c.center);
  // phi_k, the coefficients of ln f(w (1 + e)) - ln f(w) = delta ln(1 + e) + sum_j L_j w^(-2j)
  // ((1 + e)^(-2j) - 1), with binom(-2j, k) = (-1)^k binom(2j + k - 1, k).
  Real phi[terms] = {}, power[series_terms];
  const Real u = 1 / (w * w);
  power[0] = u;
  for (int j = 1; j < series_terms; ++j) power[j] = power[j - 1] * u;
  for (int k = 1; k < terms; ++k) {
    phi[k] = (k % 2 == 1 ? 1 : -1) * f_->r.delta / k;
    for (int j = 1; j <= series_terms; ++j)
      phi[k] += (k % 2 == 1 ? -1 : 1) * binomials.at[j][k] * c.terms[j - 1] * power[j - 1];
  }
  // psi = exp(phi) as series: psi_0 = 1, psi_k = (1/k) sum_m m phi_m psi_(k-m).
  Real psi[terms] = {1};
  for (int k = 1; k < terms; ++k) {
    Real sum = 0;
    for (int m = 1; m <= k; ++m) sum += m * phi[m] * psi[k - m];
    psi[k] = sum / k;
  }
  for (int k = 0; k < terms; ++k) cell.psi[k] = static_cast<double>(value * psi[k]);
  cell.inverse = 1 / w_c;
  cell.made = true;
}

int factor_sign(const Factor& f, long long u) noexcept {
  if (u < f.first) return 0;
  int sign = f.first_value > 0 ? 1 : f.first_value < 0 ? -1 : 0;
  const long long settled = sign_settled_from(f);
  for (long long t = f.first; t < u && t < settled && sign != 0; ++t) {
    const Real top = t + f.r.wide.a, bottom = t + f.r.wide.b;
    if (top == 0) return 0;
    if ((top < 0) != (bottom < 0)) sign = -sign;
  }
  return sign;
}

long long sign_settled_from(const Factor& f) noexcept {
  long long u = f.first;
  while (u + f.r.wide.a <= 0 || u + f.r.wide.b <= 0) ++u;
  return u;
}

void factor_table(const Factor& f, long long u0, int step, std::size_t count, double* out) noexcept {
  table_of(f, u0, step, count, out);
}

void factor_table(const Factor& f, long long u0, int step, std::size_t count, Real* out) noexcept {
  table_of(f, u0, step, count, out);
}

}  // namespace kavo::families::detail
