// The same bits from ratio and from ratios on every instruction set, for arrays whose packs mix
// lanes that take the recurrence or the long series with lanes that do not, for every count
// through a few packs, unaligned and in place; arguments outside the domain; a = b.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../support/bits.h"
#include "../target/every_target.h"
#include "kavo/special/special.h"

namespace kavo::special::test {
namespace {

using kavo::test::bits_of;
using kavo::test::from_bits;
using kavo::test::same_bits;

constexpr std::uint64_t poison = 0x7ff4deadbeef0005;

// Shuffled arguments from below w0 (the recurrence), between w0 and w1 (the long series), above w1
// and up to 2^24, and the boundaries themselves.
std::vector<double> mixed_arguments(const Ratio& r, std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> z;
  const double low = 1e-9 - std::min(r.a, r.b), w0 = r.w0 - r.center, w1 = r.w1 - r.center;
  for (double at : {low, w0, w0 + 1, w1, std::nextafter(w1, 0.0)}) z.push_back(std::max(at, low));
  while (z.size() < count) {
    switch (z.size() % 4) {
      case 0: z.push_back(std::max(low, w0 * unit(random))); break;
      case 1: z.push_back(std::max(low, w0 + (w1 - w0) * unit(random))); break;
      case 2: z.push_back(std::floor(80 * unit(random))); break;
      default: z.push_back(std::exp(std::log(0x1p24) * unit(random))); break;
    }
  }
  std::shuffle(z.begin(), z.end(), random);
  return z;
}

std::vector<double> scalar(const Ratio& r, const double* z, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = ratio(r, z[k]);
  return out;
}

// Lambda, a kernel ratio, |a - b| = 12 (long series and recurrence), a tiny difference, a = b.
constexpr double bit_pairs[][2] = {{0.5, 1.0}, {2.3, -0.7}, {-0.999, 11.001}, {0.001, 0.001 + 0x1p-30}, {4.5, 4.5}};

class Bits : public kavo::test::EveryTarget {};

// Counts 0 to 80 (past three packs of the widest path) at starts 0 to 3 doubles past an aligned
// one; nothing outside the count is written.
TEST_P(Bits, ArraysGiveTheScalarBitsForEveryCountAndStart) {
  for (const auto& p : bit_pairs) {
    const Ratio r = make_ratio(p[0], p[1]);
    const std::vector<double> z = mixed_arguments(r, 90, 5);
    for (std::size_t start = 0; start < 4; ++start)
      for (std::size_t count = 0; start + count <= 84 && count <= 80; ++count) {
        std::vector<double> out(count + 2, from_bits(poison));
        ratios(r, z.data() + start, out.data() + 1, count);
        const std::vector<double> inside(out.begin() + 1, out.end() - 1);
        ASSERT_TRUE(same_bits(inside, scalar(r, z.data() + start, count)))
            << "(" << p[0] << ", " << p[1] << "), count " << count << ", start " << start;
        ASSERT_EQ(bits_of(out.front()), poison);
        ASSERT_EQ(bits_of(out.back()), poison);
      }
  }
}

TEST_P(Bits, InPlaceGivesTheSameBits) {
  const Ratio r = make_ratio(-0.999, 11.001);
  std::vector<double> z = mixed_arguments(r, 1000, 9);
  const std::vector<double> expected = scalar(r, z.data(), z.size());
  ratios(r, z.data(), z.data(), z.size());
  EXPECT_TRUE(same_bits(z, expected));
}

// Outside the domain every call ends; NaN gives NaN; the lanes beside such arguments keep their
// bits.
TEST_P(Bits, ArgumentsOutsideTheDomainEndAndLeaveTheirNeighbours) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Ratio r = make_ratio(-0.999, 11.001);
  std::vector<double> z = mixed_arguments(r, 64, 3);
  const double odd[] = {-inf, inf, nan, -1e300, 1e300, -30.0, 0x1p60};
  for (std::size_t k = 0; k < std::size(odd); ++k) z[5 * k + 1] = odd[k];
  std::vector<double> out(z.size());
  ratios(r, z.data(), out.data(), z.size());
  const std::vector<double> expected = scalar(r, z.data(), z.size());
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (std::isnan(z[k])) {
      EXPECT_TRUE(std::isnan(out[k]) && std::isnan(expected[k])) << k;
    } else if (z[k] > -0.999 && z[k] <= 0x1p52) {
      EXPECT_EQ(bits_of(out[k]), bits_of(expected[k])) << "z = " << z[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Bits, testing::ValuesIn(target::all), kavo::test::target_name);

// The bits of a few values, the same for every build (compiler, flags, instruction set): a
// contracted multiply-add or a reassociated sum would change them. Each was checked against the
// binary128 reference (within 0.92 ulp); a change of the method changes them on purpose.
TEST(Bits, PinnedValues) {
  struct Case {
    double a, b, z;
    std::uint64_t bits;
  };
  constexpr Case cases[] = {
      {0.5, 1.0, 0.0, 0x3ffc5bf891b4ef6bull},          // sqrt(pi), through the recurrence
      {0.5, 1.0, 37.5, 0x3fc4d52f81c97fcfull},         // the series' short form
      {2.3, -0.7, 3.0, 0x40405189374bc6a7ull},         // (z + 1.3)(z + 0.3)(z - 0.7): 32.637
      {2.3, -0.7, 123456.789, 0x431abd8c755b8276ull},  //
      {-0.999, 11.001, 1.25, 0x3e6a3b1c64db744bull},   // |a - b| = 12: recurrence and the long series
      {-0.999, 11.001, 40.0, 0x3bd44bfac530932dull},   //
      {25.0, 13.0, 0x1p24, 0x51f0000de0057f51ull},     //
      {0.001, 4.5, 1e7, 0x3964db9af111d2aaull},        // the published 3.2136580077234548e-32
  };
  for (const Case& c : cases) {
    const Ratio r = make_ratio(c.a, c.b);
    EXPECT_EQ(bits_of(ratio(r, c.z)), c.bits) << c.a << " " << c.b << " " << c.z;
    double out = 0.0;
    ratios(r, &c.z, &out, 1);
    EXPECT_EQ(bits_of(out), c.bits) << c.a << " " << c.b << " " << c.z;
  }
}

TEST(Bits, EqualParametersGiveExactlyOne) {
  for (double a : {-0.75, 0.5, 24.9}) {
    const Ratio r = make_ratio(a, a);
    for (double z : {0.0, 1.0, 3.25, 1e3, 0x1p24}) EXPECT_EQ(ratio(r, z + 1), 1.0) << a << " " << z;
  }
}

}  // namespace
}  // namespace kavo::special::test
