// What the engine does with the caller's memory: every vector read over any step, strides and
// byte order, scaled between Chebyshev and DCT-side coefficients (c_k * 0.5 in, b_k * 2.0 out,
// row 0 as it is), converted on its own, rounded once to binary32 where the output holds it, and
// written without touching a byte between the elements; in place where the output is the input.
#include <gtest/gtest.h>

#include <vector>

#include "arrays.h"
#include "kavo/engine/engine.h"

namespace kavo::engine::test {
namespace {

constexpr SeriesConversion both[] = {SeriesConversion::cheb2leg, SeriesConversion::leg2cheb};

const char* name_of(SeriesConversion conversion) {
  return conversion == SeriesConversion::cheb2leg ? "cheb2leg" : "leg2cheb";
}

TEST(GatherScatter, EveryLayoutGivesEachVectorItsOwnConversion) {
  for (const Layout& c : every_layout())
    for (SeriesConversion conversion : both) {
      const Arrays arrays(conversion, c.n, c.shape, c.in, c.out, c.in_place);
      const std::vector<unsigned char> expected = arrays.expected(direct_product(conversion, c.n));
      ASSERT_EQ(run(arrays.request()), Outcome::done) << c.name;
      EXPECT_TRUE(arrays.output_is(expected)) << c.name << ", " << name_of(conversion);
    }
}

// The scalings against known series, so that the tests' own scalings are not merely the engine's
// copied: T_0 + 2 T_1 + 3 T_2 = 2 P_1 + 4 P_2, since T_2 = (4 P_2 - P_0) / 3.
TEST(GatherScatter, ConvertsAKnownSeriesBothWays) {
  double chebyshev[] = {1.0, 2.0, 3.0}, legendre[] = {0.0, 2.0, 4.0}, result[3];
  const auto request = [&](SeriesConversion conversion, double* in) {
    Request r{};
    r.conversion = conversion;
    r.method = Method::direct;
    r.n = 3;
    r.m = 1;
    r.in = {reinterpret_cast<char*>(in), Element::f64, 8, {}};
    r.out = {reinterpret_cast<char*>(result), Element::f64, 8, {}};
    r.workers = 1;
    return r;
  };
  ASSERT_EQ(run(request(SeriesConversion::cheb2leg, chebyshev)), Outcome::done);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(result[k], legendre[k], 1e-15) << "cheb2leg, row " << k;
  ASSERT_EQ(run(request(SeriesConversion::leg2cheb, legendre)), Outcome::done);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(result[k], chebyshev[k], 1e-15) << "leg2cheb, row " << k;
}

}  // namespace
}  // namespace kavo::engine::test
