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

struct LayoutCase {
  const char* name;
  std::uint32_t n;
  std::vector<std::ptrdiff_t> shape;
  Side in, out;  // out is not used in place
  bool in_place = false;
};

using E = Element;

// 13 vectors: a group of eight moved together and five alone, a batch of twelve and one more.
const LayoutCase layouts[] = {
    {"rows", 37, {13}, rows(37), rows(37)},
    {"columns", 37, {13}, {E::f64, 13, {1}}, {E::f64, 13, {1}}},
    {"rows in, columns out", 37, {13}, rows(37), {E::f64, 13, {1}}},
    {"reversed axis", 37, {13}, {E::f64, -1, {37}}, rows(37)},
    {"reversed vectors", 37, {13}, {E::f64, 1, {-37}}, {E::f64, -1, {-37}}},
    {"two outer dimensions in Fortran order", 20, {3, 5}, {E::f64, 15, {1, 3}}, {E::f64, 1, {100, 20}}},
    {"three outer dimensions with gaps", 9, {2, 3, 4}, {E::f64, 2, {250, 80, 20}}, {E::f64, 3, {-120, 1, 30}}},
    {"no outer dimension", 50, {}, {E::f64, 1, {}}, {E::f64, -2, {}}},
    {"float32", 37, {13}, rows(37, E::f32), rows(37, E::f32)},
    {"float64 swapped", 37, {13}, rows(37, E::f64_swapped), rows(37, E::f64_swapped)},
    {"float64 swapped in, native out", 37, {13}, {E::f64_swapped, 13, {1}}, rows(37)},
    {"float32 swapped in, native out", 37, {13}, rows(37, E::f32_swapped), rows(37, E::f32)},
    {"float32 swapped columns", 37, {13}, {E::f32_swapped, 13, {1}}, {E::f32_swapped, 13, {1}}},
    {"complex128 as two vectors", 21, {6, 2}, {E::f64, 2, {42, 1}}, {E::f64, 2, {42, 1}}},
    {"complex64 swapped as two vectors", 21, {6, 2}, {E::f32_swapped, 2, {42, 1}}, {E::f32_swapped, 2, {42, 1}}},
    {"in place, rows", 37, {13}, rows(37), {}, true},
    {"in place, float32 columns", 37, {13}, {E::f32, 13, {1}}, {}, true},
    {"in place, complex128", 21, {6, 2}, {E::f64, 2, {42, 1}}, {}, true},
    {"one coefficient", 1, {9}, rows(1), rows(1)},
    {"two coefficients", 2, {9}, rows(2), {E::f32, 9, {1}}},
    {"several batches of long vectors", 300, {500}, rows(300), rows(300)},
    {"no coefficients", 0, {5}, rows(0), rows(0)},
    {"no vectors", 8, {0}, rows(8), rows(8)},
};

TEST(GatherScatter, EveryLayoutGivesEachVectorItsOwnConversion) {
  for (const LayoutCase& c : layouts)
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
