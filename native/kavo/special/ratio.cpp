// make_ratio, the scalar evaluation and the path of the target in force for arrays.
#include <array>
#include <cmath>

#include "kavo/special/evaluate.h"
#include "kavo/special/paths.h"
#include "kavo/special/special.h"
#include "kavo/target/target.h"

namespace kavo::special {
namespace {

using target::Target;

// B_0, B_2, ..., B_(2J + 2): the even Bernoulli numbers, each a quotient of exact doubles.
constexpr int bernoulli_count = series_terms + 2;
constexpr double bernoulli[bernoulli_count] = {1.0,
                                               1.0 / 6,
                                               -1.0 / 30,
                                               1.0 / 42,
                                               -1.0 / 30,
                                               5.0 / 66,
                                               -691.0 / 2730,
                                               7.0 / 6,
                                               -3617.0 / 510,
                                               43867.0 / 798,
                                               -174611.0 / 330,
                                               854513.0 / 138,
                                               -236364091.0 / 2730,
                                               8553103.0 / 6,
                                               -23749461029.0 / 870,
                                               8615841276005.0 / 14322,
                                               -7709321041217.0 / 510,
                                               2577687858367.0 / 6};

constexpr double binomial(int n, int k) noexcept {
  double c = 1.0;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;  // exact: every partial product is an integer
  return c;
}

// L_j(delta) = -2 B_(2j+1)((1 + delta) / 2) / (2j (2j + 1)), from the expansion of B_(2j+1) about
// 1/2: B_n(1/2 + h) = sum_i C(n, 2i) B_(2i)(1/2) h^(n - 2i), B_(2i)(1/2) = (2^(1-2i) - 1) B_(2i),
// with h = delta / 2 (the odd B_k(1/2) vanish). An odd polynomial in delta, summed in h^2.
double series_coefficient(int j, double delta) noexcept {
  const double h = delta / 2, h2 = h * h;
  double sum = 0.0;
  double half_power = 2.0;  // 2^(1 - 2i)
  for (int i = 0; i <= j; ++i) {
    sum = sum * h2 + binomial(2 * j + 1, 2 * i) * (half_power - 1.0) * bernoulli[i];
    half_power /= 4;
  }
  return -2.0 * h * sum / ((2.0 * j) * (2 * j + 1));
}

// The smallest w in 2 + N/4 at which the first omitted term of `terms`, |L_(terms+1)|
// w^(-2 terms - 2), is below 2^-60: it bounds the series' error there within a factor of 8
// (scanned against binary128). In IEEE operations alone, so that every build finds the same w.
double series_start(double delta, int terms) noexcept {
  const double next = std::fabs(series_coefficient(terms + 1, delta));
  constexpr double tolerance = 0x1p-60, last = 4096.0;
  double w = 2.0;
  for (;; w += 0.25) {
    const double u = 1.0 / (w * w);
    double term = next;
    for (int j = 0; j <= terms; ++j) term *= u;
    if (term <= tolerance || w >= last) return w;
  }
}

constexpr std::array<void (*)(const Ratio&, const double*, double*, std::size_t) noexcept, target::count> paths =
    target::table<void (*)(const Ratio&, const double*, double*, std::size_t) noexcept>(
        []<Target t>() { return &detail::RatiosOf<target::path_for(t, detail::lowest_target)>::run; });

}  // namespace

Ratio make_ratio(double a, double b) noexcept {
  Ratio r;
  r.a = a;
  r.b = b;
  const detail::DD<double> delta = detail::two_sum(a, -b);
  r.delta = delta.hi;
  r.delta_lo = delta.lo;
  r.delta_lo_ratio = delta.hi == 0.0 ? 0.0 : delta.lo / delta.hi;
  // (a + b - 1) / 2: the rounding errors of both sums, then halved (exact).
  const detail::DD<double> sum = detail::two_sum(a, b);
  const detail::DD<double> less = detail::two_sum(sum.hi, -1.0);
  const detail::DD<double> center = detail::two_sum(less.hi, less.lo + sum.lo);
  r.center = center.hi / 2;
  r.center_lo = center.lo / 2 + 0.0;  // never -0 (evaluate.h)
  // L_1 = -delta (delta - 1) (delta + 1) / 24 in dd from the exact a - b, the largest term by far
  // (its error counts in full); the others in double.
  using detail::DD;
  const DD<double> less_one = detail::two_sum(delta.hi, -1.0), more_one = detail::two_sum(delta.hi, 1.0);
  const DD<double> cubic = detail::times(detail::times(delta, DD<double>{less_one.hi, less_one.lo + delta.lo}),
                                         DD<double>{more_one.hi, more_one.lo + delta.lo});
  const DD<double> first = detail::quotient(cubic, DD<double>{-24.0, 0.0});
  r.series[0] = first.hi + first.lo + 0.0;
  for (int j = 2; j <= series_terms; ++j) r.series[j - 1] = series_coefficient(j, delta.hi) + 0.0;
  // delta times ln 2 and times each -ln c_i, to 2^-100: a multiple of 2^-40 and the rest.
  const auto scaled = [&](DD<double> x, double& hi, double& lo) noexcept {
    const DD<double> p = detail::two_product(delta.hi, x.hi);
    const DD<double> product = detail::fast_two_sum(p.hi, p.lo + delta.hi * x.lo);
    hi = detail::to_log_quantum(product.hi);
    lo = (product.hi - hi) + product.lo;
  };
  scaled(detail::ln2, r.delta_ln2_hi, r.delta_ln2_lo);
  for (int i = 0; i < log_table_size; ++i)
    scaled(detail::log_table.minus_ln[i], r.delta_log[2 * i], r.delta_log[2 * i + 1]);
  r.w0 = series_start(delta.hi, series_terms);
  const double w1 = series_start(delta.hi, 6);
  r.w1 = w1 > r.w0 ? w1 : r.w0;
  return r;
}

double ratio(const Ratio& r, double z) noexcept { return detail::evaluate(r, z); }

void ratios(const Ratio& r, const double* z, double* out, std::size_t count) noexcept {
  paths[target::index(target::current())](r, z, out, count);
}

}  // namespace kavo::special
