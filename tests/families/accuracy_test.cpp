// Accuracy of the family conversions: the normwise error of both methods against the exact chain
// (reference.h) within eps (16 + 4 mu), mu = || |A| |x| || / || A x ||, over a table of bases, both
// normalisations and transposes; the polynomials' identity sum b_m q_m(x) = sum a_n p_n(x); and
// published entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "reference.h"

namespace kavo::families::test {
namespace {

// The bases of the tables: the named families, ultraspherical parameters near 0, below 0 and
// large, and Jacobi parameters near -1, large, unequal and with alpha + beta = -1.
const Basis bases[] = {
    chebyshev,           chebyshev_u,    legendre,          gegenbauer(0.001),  gegenbauer(-0.45),   gegenbauer(1.5),
    gegenbauer(3.5),     gegenbauer(10), jacobi(2.3, -0.7), jacobi(-0.5, -0.5), jacobi(-0.999, 0.5), jacobi(10, 3),
    jacobi(-0.25, -0.75)};

Conversion with(Basis s, Basis t, bool orthonormal_both, bool transpose) {
  s.orthonormal = t.orthonormal = orthonormal_both;
  return Conversion{s, t, transpose};
}

// mu of each input, from |A| |x|: with the whole matrix where n is small, else from the chain's
// absolute values (an upper bound for chains of two matrices); from those for every n where both
// Jacobi parameters change, a chain whose cancellation the whole matrix does not show.
std::vector<double> mu_of(const Conversion& c, const std::vector<std::vector<double>>& inputs,
                          const std::vector<std::vector<Real>>& exact, std::vector<std::vector<Real>> bound) {
  const std::size_t n = inputs[0].size();
  if (n <= 200 && !two_jacobi_steps(c)) {
    const std::vector<std::vector<Real>> columns = exact_matrix(c, n);
    for (std::size_t v = 0; v < inputs.size(); ++v) {
      std::fill(bound[v].begin(), bound[v].end(), 0);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) bound[v][i] += std::fabs(columns[j][i]) * std::fabs(Real(inputs[v][j]));
    }
  }
  std::vector<double> mu;
  for (std::size_t v = 0; v < inputs.size(); ++v) {
    const Real top = largest_of(exact[v]);
    mu.push_back(top == 0 ? 1.0 : static_cast<double>(largest_of(bound[v]) / top));
  }
  return mu;
}

// Both methods on the inputs (uniform, then decaying, as many as `kinds`); returns the largest
// error / (eps (16 + 4 mu)).
double check(const Conversion& c, std::size_t n, std::uint64_t seed, int kinds = 2) {
  std::vector<std::vector<double>> inputs;
  for (int k = 0; k < kinds; ++k)
    inputs.push_back(make_input(k == 0 ? Inputs::uniform : Inputs::decaying, n, seed + k));
  std::vector<std::vector<Real>> absolute;
  const std::vector<std::vector<Real>> exact = exact_products(c, inputs, &absolute);
  const std::vector<double> mu = mu_of(c, inputs, exact, absolute);
  double worst = 0;
  for (Method method : {Method::direct, Method::fmm}) {
    for (std::size_t v = 0; v < inputs.size(); ++v) {
      const double error = normwise_error(run(c, method, inputs[v]), exact[v]);
      const double bound = eps * (16 + 4 * mu[v]);
      EXPECT_LE(error, bound) << name_of(c) << " n = " << n << ", " << (method == Method::direct ? "direct" : "fmm")
                              << ", " << name_of(v == 0 ? Inputs::uniform : Inputs::decaying) << ", mu = " << mu[v];
      worst = std::max(worst, error / bound);
    }
  }
  return worst;
}

TEST(Accuracy, EveryPairAtSmallCounts) {
  for (std::size_t n : {1, 2, 3, 8, 40})
    for (const Basis& s : bases)
      for (const Basis& t : bases)
        for (bool o : {false, true})
          for (bool transpose : {false, true}) check(with(s, t, o, transpose), n, 7 * n);
}

// Pairs at the sizes of the multipole method (one level from 129 on; 4099 past a power of two).
struct Pair {
  Basis source, target;
};
const Pair pairs[] = {
    {legendre, chebyshev},
    {chebyshev, legendre},
    {chebyshev_u, chebyshev},
    {chebyshev, chebyshev_u},
    {legendre, chebyshev_u},
    {chebyshev_u, legendre},
    {gegenbauer(3.5), gegenbauer(0.001)},
    {gegenbauer(0.001), gegenbauer(3.5)},
    {legendre, gegenbauer(-0.45)},
    {gegenbauer(-0.45), chebyshev},
    {gegenbauer(1.5), gegenbauer(-0.45)},
    {gegenbauer(10), legendre},
    {gegenbauer(10), chebyshev},
    {chebyshev, gegenbauer(10)},
    {jacobi(2.3, -0.7), jacobi(-0.5, -0.7)},
    {jacobi(-0.5, -0.5), jacobi(2.3, -0.5)},
    {jacobi(2.3, -0.7), jacobi(2.3, 0.5)},
    {jacobi(0.25, -0.7), jacobi(2.25, -0.7)},
    {jacobi(2.3, -0.7), legendre},
    {legendre, jacobi(2.3, -0.7)},
    {jacobi(2.3, -0.7), chebyshev},
    {chebyshev, jacobi(2.3, -0.7)},
    {jacobi(-0.999, 0.5), jacobi(10, 3)},
    {jacobi(10, 3), jacobi(-0.999, 0.5)},
    {jacobi(-0.25, -0.75), jacobi(0.5, 0.5)},
    {jacobi(2.3, -0.7), jacobi(-0.5, 0.5)},
};

// At 129 (one level, the odd part of a full triangle still direct) two of the four normalisations
// and directions in turn, at 1000 one.
TEST(Accuracy, PairsAtMultipoleSizes) {
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    for (bool o : {false, true}) check(with(pairs[i].source, pairs[i].target, o, (i % 2 == 1) != o), 129, 3);
    check(with(pairs[i].source, pairs[i].target, i % 2 == 1, i % 4 >= 2), 1000, 1000 + i);
  }
}

TEST(Accuracy, PairsPastAPowerOfTwo) {
  const Pair some[] = {pairs[1], pairs[6], pairs[20]};
  for (std::size_t i = 0; i < std::size(some); ++i)
    check(with(some[i].source, some[i].target, i % 2 == 0, i < 2), 4099, 11 + i, 1);
}

// p_0 .. p_{n-1} at x by their three-term recurrences (DLMF 18.9.1-2), orthonormal divided by
// sqrt(h_n).
std::vector<Real> values(const Basis& b, Real x, std::size_t n) {
  std::vector<Real> p(n);
  const Real a = b.alpha, c = b.beta;
  for (std::size_t k = 0; k < n; ++k) {
    const Real K = k;
    if (k == 0) {
      p[k] = 1;
      continue;
    }
    switch (b.family) {
      case Family::chebyshev: p[k] = k == 1 ? x : 2 * x * p[k - 1] - p[k - 2]; break;
      case Family::chebyshev_u: p[k] = k == 1 ? 2 * x : 2 * x * p[k - 1] - p[k - 2]; break;
      case Family::legendre: p[k] = k == 1 ? x : ((2 * K - 1) * x * p[k - 1] - (K - 1) * p[k - 2]) / K; break;
      case Family::ultraspherical:
        p[k] = k == 1 ? 2 * a * x : (2 * (K - 1 + a) * x * p[k - 1] - (K + 2 * a - 2) * p[k - 2]) / K;
        break;
      case Family::jacobi: {
        if (k == 1) {
          p[k] = (a + 1) + (a + c + 2) * (x - 1) / 2;
          break;
        }
        const Real s = 2 * K + a + c;
        p[k] = ((s - 1) * (s * (s - 2) * x + a * a - c * c) * p[k - 1] - 2 * (K + a - 1) * (K + c - 1) * s * p[k - 2]) /
               (2 * K * (K + a + c) * (s - 2));
        break;
      }
    }
  }
  if (b.orthonormal) {
    const std::vector<Real> h = norms(b, n);
    for (std::size_t k = 0; k < n; ++k) p[k] /= std::sqrt(h[k]);
  }
  return p;
}

// The identity sum_m b_m q_m(x) = sum_n a_n p_n(x), relative to the sums of the terms' magnitudes:
// a check of the formulas that shares nothing with them.
TEST(Accuracy, SeriesAgreeAtPoints) {
  const std::size_t n = 30;
  for (const Basis& s0 : bases) {
    for (const Basis& t0 : bases) {
      for (bool o : {false, true}) {
        const Conversion c = with(s0, t0, o, false);
        const std::vector<double> a = make_input(Inputs::uniform, n, 5);
        const std::vector<double> b = run(c, Method::direct, a);
        for (Real x : {-0.9L, 0.3L, 1.0L}) {
          const std::vector<Real> p = values(c.source, x, n), q = values(c.target, x, n);
          Real left = 0, right = 0, size = 0;
          for (std::size_t k = 0; k < n; ++k) {
            left += b[k] * q[k];
            right += a[k] * p[k];
            size += std::fabs(b[k] * q[k]) + std::fabs(a[k] * p[k]);
          }
          EXPECT_LE(std::fabs(left - right), 1e-13 * size) << name_of(c) << " at x = " << static_cast<double>(x);
        }
      }
    }
  }
}

// Entries from 60-digit evaluations (the conversion applied to e_n), for decimal parameters: their
// rounding to double moves an entry by up to about 1e-15 relative here. Entries far below the
// largest of their column (row, transposed) are compared relative to that.
TEST(Accuracy, PublishedEntries) {
  struct Entry {
    Basis source, target;
    bool orthonormal;
    std::uint32_t n, m;
    double value;
  };
  const Entry entries[] = {
      {gegenbauer(3.5), gegenbauer(0.001), false, 10, 4, 3.895516812998203824674553e+6},
      {gegenbauer(3.5), gegenbauer(0.001), false, 1000, 0, 2.84518380824852460081011e+12},
      {gegenbauer(3.5), gegenbauer(0.001), false, 1000, 998, 3.304169840161307288282551e+13},
      {gegenbauer(3.5), gegenbauer(0.001), false, 1000, 1000, 9.485753289077826152940021e+12},
      {gegenbauer(0.001), gegenbauer(3.5), false, 10, 4, -3.302694026692069604286005e-6},
      {legendre, chebyshev, false, 1000, 0, 6.363015420986329090016075e-4},
      {legendre, chebyshev, false, 1001, 1, 1.27133302123898511359403e-3},
      {legendre, chebyshev, false, 1000, 1000, 3.567802229170864146047613e-2},
      {chebyshev, legendre, false, 1000, 0, -1.000001000001000001000001e-6},
      {chebyshev, legendre, false, 1001, 999, -14.01422270654095298177585},
      {chebyshev_u, legendre, false, 1000, 0, 9.99000999000999000999001e-4},
      {chebyshev, gegenbauer(1.5), false, 11, 1, 1.221001221001221001221001e-3},
      {gegenbauer(-0.45), chebyshev_u, false, 20, 0, -1.609724294830757981905274e-6},
      {jacobi(2.3, -0.7), jacobi(-0.5, -0.7), false, 10, 3, 48.08400944843059549031477},
      {jacobi(2.3, -0.7), jacobi(-0.5, -0.7), false, 1000, 0, 1848.507451336497879589898},
      {jacobi(2.3, -0.7), jacobi(-0.5, -0.7), false, 1000, 999, 19.45400233240210726348608},
      {jacobi(2.3, -0.7), jacobi(-0.5, -0.7), false, 1000, 1000, 6.957590468222034600799694},
      {jacobi(-0.5, -0.5), jacobi(2.3, -0.5), false, 10, 3, -3.83386672717518853129443e-5},
      {jacobi(2.3, -0.7), jacobi(2.3, 0.5), false, 10, 3, -1.078759197754500284367685e-3},
      {jacobi(2.3, -0.7), legendre, false, 10, 3, 11.682649186425},
      {jacobi(2.3, -0.7), legendre, false, 300, 0, 4.76314968138036908550305},
      {jacobi(2.3, -0.7), legendre, false, 300, 300, 3.020978873057375926092955},
      {legendre, jacobi(2.3, -0.7), false, 10, 3, -0.519555419110943225011129},
      {legendre, jacobi(2.3, -0.7), false, 300, 0, 3.479404411298246741656349e-2},
      {jacobi(2.3, -0.7), chebyshev, false, 10, 3, 14.81972086650234375},
      {jacobi(2.3, -0.7), chebyshev, false, 300, 0, 563.4860630087840813035523},
      {gegenbauer(3.5), gegenbauer(0.001), true, 10, 4, 56.08743142462927453320915},
      {gegenbauer(3.5), gegenbauer(0.001), true, 1000, 0, 2.369650493067355949263795e+6},
      {jacobi(2.3, -0.7), chebyshev, true, 10, 3, 33.38716320216237384359105},
      // Tiny entries of raising conversions, done as a dense fraction and a band.
      {gegenbauer(0.001), gegenbauer(3.5), false, 1000, 0, 2.230920785528322031665152e-26},
      {gegenbauer(0.001), gegenbauer(3.5), false, 1001, 1, 2.842747731322248024179943e-26},
      {chebyshev, gegenbauer(1.5), false, 1000, 0, 9.00009000081900738006643e-12},
      {gegenbauer(-0.45), chebyshev_u, false, 1000, 0, -6.711988138593861361384964e-15},
      {jacobi(-0.5, -0.5), jacobi(2.3, -0.5), false, 1000, 0, -1.16563633794454544033935e-21},
      {jacobi(2.3, -0.7), jacobi(2.3, 0.5), false, 1000, 1, -1.9054941897686912304963e-11},
      {jacobi(2.3, -0.7), jacobi(2.3, 0.5), false, 1000, 0, 1.084149068236958282954568e-11},
  };
  for (const Entry& e : entries) {
    for (Method method : {Method::direct, Method::fmm}) {
      for (bool transpose : {false, true}) {
        const Conversion c = with(e.source, e.target, e.orthonormal, transpose);
        std::vector<double> x(e.n + 1, 0.0);
        x[transpose ? e.m : e.n] = 1;
        const std::vector<double> y = run(c, method, x);
        const double got = y[transpose ? e.n : e.m];
        double largest = 0;  // of the column (the row, transposed)
        for (double v : y) largest = std::max(largest, std::fabs(v));
        const double tolerance = std::max(1e-14 * std::fabs(e.value), 16 * eps * largest);
        EXPECT_NEAR(got, e.value, tolerance) << name_of(c) << " (" << e.n << ", " << e.m << ")";
      }
    }
  }
}

}  // namespace
}  // namespace kavo::families::test
