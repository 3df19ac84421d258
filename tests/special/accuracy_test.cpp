// Accuracy of kavo::special's ratios against binary128 (reference.h): over z in [0, 2^24] for a
// table of (a, b) pairs, at the published reference values, for wide parameter differences, and
// at the ends of the double range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "kavo/special/special.h"
#include "reference.h"

namespace kavo::special::test {
namespace {

// The arguments of one sweep: every integer up to 300 (the recurrence, and tables over integers),
// reals up to 80 and log-uniform reals up to 2^24 (far-field samples), the ends of the domain
// (z + min(a, b) = 2^-30, 2^24), and the points around the start of the series and of its short
// form, where the evaluation changes.
std::vector<double> sweep(const Ratio& r) {
  std::vector<double> z;
  for (int k = 0; k <= 300; ++k) z.push_back(k);
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> small(0.0, 80.0), exponent(std::log(80.0), std::log(0x1p24));
  for (int k = 0; k < 300; ++k) z.push_back(small(random));
  for (int k = 0; k < 400; ++k) z.push_back(std::exp(exponent(random)));
  z.push_back(0x1p24);
  z.push_back(0x1p-30 - std::min(r.a, r.b));
  for (double start : {r.w0, r.w1})
    for (double step : {-1.0, 0.0, 1.0}) {
      const double at = start - r.center;
      z.push_back(at + step * 0x1p-40 * (at < 1 ? 1 : at));
    }
  std::erase_if(z, [&](double x) { return !(x + std::min(r.a, r.b) > 0); });
  return z;
}

struct Errors {
  double worst = 0.0, at = 0.0, root_mean_square = 0.0;
};

Errors errors_over(double a, double b, const std::vector<double>& z) {
  const Ratio r = make_ratio(a, b);
  std::vector<double> out(z.size());
  ratios(r, z.data(), out.data(), z.size());
  Errors errors;
  double squares = 0.0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    const double e = ulps(out[k], reference_ratio(a, b, z[k]));
    squares += e * e;
    if (!(e <= errors.worst)) errors.worst = e, errors.at = z[k];
  }
  errors.root_mean_square = std::sqrt(squares / z.size());
  return errors;
}

// a, b in (-1, 25], |a - b| <= 12: Lambda and its reverse, the kernels' ratios of the families,
// differences that are 0, 1, tiny, near the ends, and parameters near -1 and 25.
constexpr double pairs[][2] = {
    {0.5, 1.0},
    {1.0, 0.5},
    {2.3, 1.0},
    {-0.7, 1.5},
    {0.001, 4.5},
    {3.5, 1.001},
    {0.3, 3.3},
    {-0.45, 1.5},
    {10.8, 0.3},
    {7.25, 1.5},
    {1.0, 13.0},
    {25.0, 13.0},
    {-0.999, 11.001},
    {11.001, -0.999},
    {24.9, 24.9},
    {2.0, 1.0},
    {-0.5, -0.5 + 0x1p-40},
    {19.7, 24.2},
};

// Measured: at most 1.45 ulp, root mean square 0.43 (correct rounding would give 0.29); the
// promise is 4. The mean catches what the worst case hides, such as a lost tail of a table entry.
TEST(Accuracy, NearlyCorrectlyRoundedOverTheSweep) {
  for (const auto& p : pairs) {
    const Errors e = errors_over(p[0], p[1], sweep(make_ratio(p[0], p[1])));
    EXPECT_LE(e.worst, 1.75) << "(a, b) = (" << p[0] << ", " << p[1] << ") at z = " << e.at;
    EXPECT_LE(e.root_mean_square, 0.5) << "(a, b) = (" << p[0] << ", " << p[1] << ")";
  }
}

// |a - b| from 12 to 32, the rest of the domain: the series starts later and its first term is
// larger. Measured within 2.45 ulp.
TEST(Accuracy, WideDifferencesStayWithinThreeUlp) {
  constexpr double wide[][2] = {{1.0, 21.2}, {20.2, 1.0}, {25.0, -0.999}, {-0.9, 24.9}, {31.5, -0.25}, {6.0, 20.0}};
  for (const auto& p : wide) {
    const Ratio r = make_ratio(p[0], p[1]);
    std::vector<double> z = sweep(r);
    std::erase_if(z, [](double x) { return x > 0x1p20; });  // keep the ratio inside the double range
    const Errors e = errors_over(p[0], p[1], z);
    EXPECT_LE(e.worst, 3.0) << "(a, b) = (" << p[0] << ", " << p[1] << ") at z = " << e.at;
  }
}

// The published values of Gamma(z + a) / Gamma(z + b), 25 digits (mpmath at 60 digits), for the
// decimal parameters: the reference at those parameters in binary128 must agree, and the library
// at the nearest doubles must agree with the reference at the same doubles (a parameter's rounding
// moves the ratio by up to 10 ulp here: d ln R / da = psi(z + a)).
TEST(Accuracy, PublishedValues) {
  struct Case {
    const char *z, *a, *b, *value;
  };
  const Case cases[] = {
      {"10", "0.5", "1", "0.3123011433390612784762385"},
      {"1000", "2.3", "1", "7955.159305634361446849805"},
      {"1e6", "-0.7", "1.5", "6.309574832910533418570479e-14"},
      {"1e7", "0.001", "4.5", "3.213658007723454848288795e-32"},
      {"12", "3.5", "1.001", "697.2708717626284188995346"},
      {"1e7", "1", "21.2", "3.980986463799031652152824e-142"},
  };
  const auto quad = quad_from_text;
  const auto near = [](const char* text) { return std::strtod(text, nullptr); };
  for (const Case& c : cases) {
    const Quad exact = quad(c.value), mine = reference_ratio(quad(c.a), quad(c.b), quad(c.z));
    EXPECT_LE(static_cast<double>(quad_abs((mine - exact) / exact)), 1e-22) << c.value;
    const double a = near(c.a), b = near(c.b), z = near(c.z);
    EXPECT_LE(ulps(ratio(make_ratio(a, b), z), reference_ratio(a, b, z)), 1.5) << c.value;
  }
  // Where the parameters are exact in binary the value itself is pinned.
  EXPECT_LE(ulps(ratio(make_ratio(0.5, 1.0), 10.0), quad(cases[0].value)), 1.0);
}

// Past the double range the value overflows to infinity or underflows gradually; just inside it,
// it keeps its accuracy.
TEST(Accuracy, EndsOfTheDoubleRange) {
  const Ratio up = make_ratio(31.0, -1.0 + 0x1p-20), down = make_ratio(-1.0 + 0x1p-20, 31.0);
  EXPECT_EQ(ratio(up, 0x1p52), HUGE_VAL);
  EXPECT_EQ(ratio(down, 0x1p52), 0.0);
  // z^32 = 2^1016 and 2^-1016 near z = 2^31.75; 2^-1062 (subnormal, 12 bits) near z = 2^33.2.
  for (double z : {0x1.aeb9p31, 0x1.9p31}) {
    EXPECT_LE(ulps(ratio(up, z), reference_ratio(31.0, -1.0 + 0x1p-20, z)), 2.0) << z;
    EXPECT_LE(ulps(ratio(down, z), reference_ratio(-1.0 + 0x1p-20, 31.0, z)), 2.0) << z;
  }
  const double z = 0x1.26p33;
  const Quad exact = reference_ratio(-1.0 + 0x1p-20, 31.0, z);
  EXPECT_LT(exact, 0x1p-1022);
  EXPECT_LE(static_cast<double>(quad_abs(static_cast<Quad>(ratio(down, z)) - exact)), 0x1p-1074);
}

}  // namespace
}  // namespace kavo::special::test
