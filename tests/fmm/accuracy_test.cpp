// The fast conversions against the exact products in high precision: normwise error on random
// and decaying inputs, the columns at the edges of the partition, and round trips.
#include <cstdio>
#include <string>
#include <tuple>

#include "kavo/fmm/plan.h"
#include "reference.h"

namespace kavo::fmm::test {
namespace {

// The reference in long double agrees with one in binary128.
TEST(Reference, LongDoubleAgreesWithBinary128) {
  const std::vector<std::vector<double>> inputs = {make_input(Inputs::symmetric, 1025, 7)};
  for (Direction direction : {Direction::dct2dlt, Direction::dlt2dct}) {
    const auto quad = exact_products<Quad>(direction, inputs);
    const auto real = exact_products<Real>(direction, inputs);
    std::vector<double> rounded(real[0].begin(), real[0].end());
    EXPECT_LT(normwise_error(rounded, quad[0]), 2e-16) << name_of(direction);  // just the rounding to double
    Quad largest = 0, error = 0;
    for (std::size_t i = 0; i < quad[0].size(); ++i) {
      largest = std::max(largest, quad_abs(quad[0][i]));
      error = std::max(error, quad_abs(static_cast<Quad>(real[0][i]) - quad[0][i]));
    }
    EXPECT_LT(static_cast<double>(error / largest), 1e-17) << name_of(direction);
  }
}

// Normwise error of both directions on the three kinds of input, for counts on both sides of the
// points where the number of levels changes (128/129, 448/449, 1792/1793) or s does (1024/1025);
// the errors are printed.
class Accuracy : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Accuracy, NormwiseErrorOnRandomAndDecayingInputs) {
  const std::uint32_t n = GetParam();
  // At the largest count only the input with the largest errors, to keep the reference short.
  std::vector<Inputs> kinds = {Inputs::positive};
  if (n < 32768) kinds = {Inputs::symmetric, Inputs::positive, Inputs::decaying};
  std::vector<std::vector<double>> inputs;
  for (Inputs kind : kinds) inputs.push_back(make_input(kind, n, n));
  for (Direction direction : {Direction::dct2dlt, Direction::dlt2dct}) {
    const auto exact = exact_products<Real>(direction, inputs);
    for (std::size_t v = 0; v < inputs.size(); ++v) {
      const double error = normwise_error(run(direction, inputs[v]), exact[v]);
      std::printf("  n = %6u  %s  %-14s  normwise error %.2e\n", n, name_of(direction), name_of(kinds[v]), error);
      EXPECT_LE(error, tolerance) << name_of(direction) << " " << name_of(kinds[v]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, Accuracy,
                         testing::Values(129, 448, 449, 1000, 1024, 1025, 1792, 1793, 4097, 16384, 32768),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

// Unit vectors at the edges of the partition: the first columns of the far field (4s - 1, 4s,
// 4s + 1), the edges of the strips (2s - 1, 2s), the middle and the last columns. Their images
// are single columns of the matrices; each is compared with the exact column.
TEST(Accuracy, ColumnsAtTheEdgesOfThePartition) {
  for (std::uint32_t n : {129u, 1024u, 1025u, 1793u}) {
    const std::uint32_t s = detail::geometry_for(n, detail::default_max_side).s;
    const std::uint32_t columns[] = {2 * s - 1, 2 * s, 4 * s - 2, 4 * s - 1, 4 * s, 4 * s + 1, n / 2, n - 2, n - 1};
    std::vector<std::vector<double>> units;
    for (std::uint32_t j : columns) {
      units.emplace_back(n, 0.0);
      units.back()[j] = 1.0;
    }
    for (Direction direction : {Direction::dct2dlt, Direction::dlt2dct}) {
      const auto exact = exact_products<Real>(direction, units);
      for (std::size_t v = 0; v < units.size(); ++v)
        EXPECT_LE(normwise_error(run(direction, units[v]), exact[v]), tolerance)
            << name_of(direction) << " n = " << n << ", column " << columns[v];
    }
  }
}

// dlt2dct(dct2dlt(x)) and dct2dlt(dlt2dct(x)) give x back; the errors are printed.
TEST(Accuracy, RoundTrips) {
  for (std::uint32_t n : {1025u, 8192u}) {
    const std::vector<double> x = make_input(Inputs::symmetric, n, 3);
    const std::vector<Real> exact(x.begin(), x.end());
    const double there_and_back = normwise_error(run(Direction::dlt2dct, run(Direction::dct2dlt, x)), exact);
    const double back_and_there = normwise_error(run(Direction::dct2dlt, run(Direction::dlt2dct, x)), exact);
    std::printf("  n = %6u  round trips: dlt2dct(dct2dlt(x)) %.2e, dct2dlt(dlt2dct(x)) %.2e\n", n, there_and_back,
                back_and_there);
    EXPECT_LE(there_and_back, 4 * tolerance) << n;
    EXPECT_LE(back_and_there, 4 * tolerance) << n;
  }
}

}  // namespace
}  // namespace kavo::fmm::test
