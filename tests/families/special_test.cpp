// The special functions under the conversions: Gamma ratios against published values, their
// tables and samples against the series, the Pochhammer forms that terminate, the signs, the
// norms; and which kind of step a parameter change becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo/families/bases.h"
#include "kavo/families/chain.h"
#include "kavo/families/gamma_ratio.h"
#include "reference.h"

namespace kavo::families::test {
namespace {

using detail::Factor;

double ulps(Real got, Real exact) {
  const double e = static_cast<double>(exact);
  return static_cast<double>(std::fabs(got - exact)) / (std::nextafter(e, INFINITY) - e);
}

// psi(z) by the recurrence and the asymptotic series, for the first-order effect of rounding a
// decimal parameter to double: d ln Gamma(z + a) / da = psi(z + a).
Real digamma(Real z) {
  Real s = 0;
  for (; z < 20; z += 1) s -= 1 / z;
  return s + std::log(z) - 1 / (2 * z) - 1 / (12 * z * z) + 1 / (120 * z * z * z * z);
}

// Gamma(z + a) / Gamma(z + b) at 60 digits, for the decimal parameters (published values).
TEST(GammaRatio, PublishedValues) {
  struct Case {
    double z;
    Real a, b, value;
  };
  const Case cases[] = {
      {10, 0.5L, 1, 0.3123011433390612784762385L},         {1000, 2.3L, 1, 7955.159305634361446849805L},
      {1e6, -0.7L, 1.5L, 6.309574832910533418570479e-14L}, {1e7, 0.001L, 4.5L, 3.213658007723454848288795e-32L},
      {12, 3.5L, 1.001L, 697.2708717626284188995346L},     {1e7, 1, 21.2L, 3.980986463799031652152824e-142L},
  };
  for (const Case& c : cases) {
    const double a = static_cast<double>(c.a), b = static_cast<double>(c.b);
    const Real exact = c.value * std::exp(digamma(c.z + c.a) * (a - c.a) - digamma(c.z + c.b) * (b - c.b));
    const detail::Ratio r = detail::make_ratio(a, b);
    // Long double (the tables): well below an ulp of double. Double (the far field): a few ulp,
    // more as |a - b| grows (it multiplies the rounding of z + (a + b - 1) / 2).
    EXPECT_LE(ulps(detail::ratio(r, c.z), exact), 0.1) << "z = " << c.z << ", a = " << a << ", b = " << b;
    EXPECT_LE(ulps(detail::ratio_fast(r, c.z), exact), std::fabs(a - b) < 6 ? 4 : 8)
        << "z = " << c.z << ", a = " << a << ", b = " << b;
  }
}

// The tables (recurrence re-seeded from the series) and the far-field samples (per-cell power
// series) against the series itself, over arguments up to 2^20 for the factors of the dense steps.
TEST(GammaRatio, TablesAndSamplesAgreeWithTheSeries) {
  const Factor factors[] = {detail::pochhammer(-0.7, 1), detail::pochhammer(5.9, 1), detail::pochhammer(0.001, 4.5, 3),
                            detail::gamma_ratio(-0.5, 1.3), detail::anchored(0, 2.5, 1, 0.25)};
  constexpr std::size_t count = std::size_t{1} << 20;
  std::vector<double> table(count);
  for (const Factor& f : factors) {
    detail::factor_table(f, 0, 1, count, table.data());
    detail::Sampler sampler(f);
    double worst_table = 0, worst_sample = 0;
    for (std::size_t u = 20; u < count; u = u * 9 / 8 + 1) {
      const Real exact = f.c * detail::ratio(f.r, u);
      worst_table = std::max(worst_table, ulps(table[u], exact));
      const double w = static_cast<double>(u) + 0.37;
      double sample = 0;
      sampler.values(&w, &sample, 1);
      worst_sample = std::max(worst_sample, ulps(sample, f.c * detail::ratio(f.r, w)));
    }
    EXPECT_LE(worst_table, 1.0) << "a = " << static_cast<double>(f.r.wide.a);
    EXPECT_LE(worst_sample, 6.0) << "a = " << static_cast<double>(f.r.wide.a);
  }
}

// (a)_k / k! for a = -p: the band of an integer raise, exact and then exactly 0; its signs.
TEST(GammaRatio, TerminatingPochhammerForms) {
  const Factor f = detail::pochhammer(-3, 1);
  std::vector<double> t(8);
  detail::factor_table(f, 0, 1, t.size(), t.data());
  EXPECT_EQ(t, (std::vector<double>{1, -3, 3, -1, 0, 0, 0, 0}));
  const int signs[] = {1, -1, 1, -1, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(detail::factor_sign(f, k), signs[k]) << k;
  // (-0.45)_k / k!: negative from k = 1 on, settled there.
  const Factor g = detail::pochhammer(-0.45, 1);
  EXPECT_EQ(detail::factor_sign(g, 0), 1);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(detail::factor_sign(g, k), -1) << k;
  EXPECT_EQ(detail::sign_settled_from(g), 1);
}

// h_n at 60 digits (published values; the parameters' rounding to double moves them by less than
// 1e-15 here).
TEST(Norms, PublishedValues) {
  struct Case {
    Basis basis;
    std::size_t n;
    Real value;
  };
  const Case cases[] = {
      {jacobi(2.3, -0.7), 0, 13.09402387789124467865312L},
      {jacobi(2.3, -0.7), 1, 2.818061660676593963449258L},
      {jacobi(2.3, -0.7), 1000, 3.032369246526940902753224e-3L},
      {gegenbauer(0.001), 0, 3.137245651817602762637505L},
      {gegenbauer(0.001), 1, 6.268223080554650874400609e-6L},
      {gegenbauer(0.001), 1000, 6.369092989660640654396973e-12L},
      {gegenbauer(3.5), 0, 0.9142857142857142857142857L},
      {gegenbauer(3.5), 1000, 4522729276978.418734429497L},
      {gegenbauer(-0.45), 0, 21.35344933248004228046475L},
      {gegenbauer(-0.45), 1000, 1.816140150665709439112626e-9L},
      {jacobi(-0.5, -0.5), 0, pi},
      {jacobi(-0.5, -0.5), 1000, 4.998750156289050278934719e-4L},
  };
  for (const Case& c : cases) {
    const Real h = std::pow(detail::sqrt_norms(c.basis, c.n + 1)[c.n], 2);
    EXPECT_NEAR(static_cast<double>(h / c.value), 1, 2e-15) << name_of(c.basis) << " n = " << c.n;
    // The test's own norms (reference.h) agree.
    EXPECT_NEAR(static_cast<double>(norms(c.basis, c.n + 1)[c.n] / c.value), 1, 2e-15) << name_of(c.basis);
  }
}

// Which kinds of step a conversion becomes: "banded" only where the difference of the doubles is
// exactly an integer (0.3 - 2.3 is -1.9999999999999998: dense, entries beyond the band at 3e-17).
TEST(Chains, StepsOfEachParameterChange) {
  using detail::Kind;
  struct Case {
    Basis source, target;
    std::vector<Kind> kinds;
  };
  const Case cases[] = {
      {gegenbauer(0.25), gegenbauer(2.25), {Kind::band}},
      {gegenbauer(0.3), gegenbauer(2.3), {Kind::band, Kind::dense}},
      {chebyshev, chebyshev_u, {Kind::band}},
      {chebyshev_u, chebyshev, {Kind::sums}},
      {gegenbauer(3.5), legendre, {Kind::sums, Kind::sums, Kind::sums}},
      {gegenbauer(3.5), gegenbauer(0.001), {Kind::dense}},
      {gegenbauer(10), gegenbauer(0.25), {Kind::dense, Kind::dense}},  // 9.75 in two
      {legendre, gegenbauer(2.9), {Kind::band, Kind::dense}},
      {jacobi(0.25, -0.7), jacobi(2.25, -0.7), {Kind::band}},
      {jacobi(2.3, -0.7), jacobi(-0.5, 0.5), {Kind::dense, Kind::band, Kind::dense}},
      {chebyshev, chebyshev, {}},
      {orthonormal(chebyshev), orthonormal(chebyshev), {Kind::scale}},
  };
  for (const Case& c : cases) {
    std::vector<Kind> kinds;
    for (const detail::Stage& s : detail::chain_of(Conversion{c.source, c.target, false}, 4)) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.kinds) << name_of(c.source) << " -> " << name_of(c.target);
  }
}

}  // namespace
}  // namespace kavo::families::test
