// The batched kernels on every code path against the reference kernels, vector by vector and bit
// for bit, with guards around every vector and row: all counts through a few blocks and tiles,
// batches that fill the vector lanes, groups and register blocks partly, several parts, special
// values.
#include <cmath>
#include <limits>

#include "support.h"

namespace kavo::test {
namespace {

constexpr std::uint64_t poison = 0x7ff4deadbeef0005;

// A batch of m vectors of n coefficients, row-major with leading dimension ld = m + 3.
struct Batch {
  std::size_t n, m, ld;
  std::vector<double> data;
  double& at(std::size_t j, std::size_t v) { return data[j * ld + v]; }
};

Batch random_batch(std::mt19937_64& rng, std::size_t n, std::size_t m) {
  Batch b{n, m, m + 3, std::vector<double>((n + 1) * (m + 3), from_bits(poison))};
  for (std::size_t v = 0; v < m; ++v) {
    const std::vector<double> x = random_input(rng, n);
    for (std::size_t j = 0; j < n; ++j) b.at(j, v) = x[j];
  }
  return b;
}

class BatchedKernels : public EveryTarget {
 protected:
  // Runs parts 0..parts-1 of `dir` on x; checks that x is unchanged and that nothing but the
  // batch's elements of y is written; returns y.
  static Batch run(const Direction& dir, const Batch& x, std::uint32_t parts) {
    std::vector<double> work(batched_workspace(static_cast<std::uint32_t>(x.n)), from_bits(poison));
    dir.batched_prepare(static_cast<std::uint32_t>(x.n), work.data());
    Batch y{x.n, x.m, x.ld, std::vector<double>(x.data.size(), from_bits(poison))};
    const Batch copy = x;
    for (std::uint32_t part = 0; part < parts; ++part)
      dir.batched(static_cast<std::uint32_t>(x.n), x.m, x.data.data(), x.ld, y.data.data(), y.ld, work.data(), part,
                  parts);
    EXPECT_TRUE(same_bits(x.data, copy.data)) << dir.name << " wrote its input";
    for (std::size_t k = 0; k < y.data.size(); ++k)
      if (k / y.ld >= y.n || k % y.ld >= y.m) {
        EXPECT_EQ(bits_of(y.data[k]), poison) << dir.name << " wrote element " << k;
      }
    return y;
  }

  // Every vector of run(dir, x, parts) against the reference kernel.
  static void expect_reference_bits(const Direction& dir, Batch x, std::uint32_t parts, const char* what) {
    Batch y = run(dir, x, parts);
    std::vector<double> in(x.n), expected(x.n), actual(x.n);
    for (std::size_t v = 0; v < x.m; ++v) {
      for (std::size_t j = 0; j < x.n; ++j) in[j] = x.at(j, v), actual[j] = y.at(j, v);
      dir.reference(static_cast<std::uint32_t>(x.n), in.data(), expected.data());
      ASSERT_TRUE(same_bits(actual, expected)) << dir.name << ", " << what << ", n = " << x.n << ", vector " << v
                                               << " of " << x.m << ", " << parts << " parts";
    }
  }
};

TEST_P(BatchedKernels, MatchTheReferenceForEveryCountUpTo140) {
  std::mt19937_64 rng(7);
  for (const Direction& dir : directions)
    for (std::size_t n = 0; n <= 140; ++n) expect_reference_bits(dir, random_batch(rng, n, 1 + n % 19), 1, "random");
}

// Lane counts around every vector width, register block and group; counts around tiles.
TEST_P(BatchedKernels, MatchTheReferenceForEveryShapeOfBatch) {
  std::mt19937_64 rng(11);
  for (const Direction& dir : directions)
    for (std::size_t m : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 130})
      for (std::size_t n : {33, 66, 97, 257}) expect_reference_bits(dir, random_batch(rng, n, m), 1, "random");
}

TEST_P(BatchedKernels, MatchTheReferenceForLargeCounts) {
  std::mt19937_64 rng(13);
  for (const Direction& dir : directions)
    for (std::size_t n : {1024, 1031}) expect_reference_bits(dir, random_batch(rng, n, 11), 1, "random");
}

// The parts together give every element once; a part past batched_parts(n) has no rows.
TEST_P(BatchedKernels, AnyNumberOfPartsGivesTheWhole) {
  std::mt19937_64 rng(17);
  for (const Direction& dir : directions)
    for (std::size_t n : {0, 1, 5, 6, 33, 300, 1000})
      for (std::uint32_t parts : {1u, 2u, 3u, 5u, 7u, batched_parts(static_cast<std::uint32_t>(n)) + 2})
        expect_reference_bits(dir, random_batch(rng, n, 9), parts, "random");
}

// Counts from 1024 on go in panels of 72 rows, which the parts cut into runs of blocks: runs
// that end inside a panel, panels cut short at n, 64 lanes and a group beyond.
TEST_P(BatchedKernels, LongPanelsInAnyNumberOfParts) {
  std::mt19937_64 rng(23);
  for (const Direction& dir : directions)
    for (const auto& [n, m] : {std::pair<std::size_t, std::size_t>{1024, 5}, {1169, 67}})
      for (std::uint32_t parts : {1u, 2u, 5u, 13u})
        expect_reference_bits(dir, random_batch(rng, n, m), parts, "random");
}

// Infinities, NaNs of one kind at a time, signed zeros, overflow and subnormals, so that the
// order of every sum shows.
TEST_P(BatchedKernels, MatchTheReferenceOnSpecialValues) {
  volatile double infinity = std::numeric_limits<double>::infinity();
  const double made_nan = infinity - infinity;
  const double specials[][6] = {
      {infinity, -infinity, made_nan, 0.0, -0.0, 1e308},
      {from_bits(0x7ff8000000000123), 0.0, -0.0, -1e300, 4.9e-324, -2.2e-308},
  };
  std::mt19937_64 rng(19);
  std::uniform_int_distribution<int> pick(0, 9);
  for (const Direction& dir : directions)
    for (const auto& special : specials)
      for (std::size_t n : {1, 2, 3, 8, 35, 97}) {
        Batch x = random_batch(rng, n, 37);
        for (std::size_t j = 0; j < n; ++j)
          for (std::size_t v = 0; v < x.m; ++v)
            if (const int p = pick(rng); p < 6) x.at(j, v) = special[p];
        expect_reference_bits(dir, x, 2, "special values");
      }
}

TEST(BatchedParts, OnePerBlockOfRows) {
  EXPECT_EQ(batched_parts(0), 1u);
  EXPECT_EQ(batched_parts(1), 1u);
  EXPECT_EQ(batched_parts(2), 2u);
  EXPECT_EQ(batched_parts(32), 2u);
  EXPECT_EQ(batched_parts(33), 3u);
  EXPECT_EQ(batched_parts(1024), 64u);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, BatchedKernels, testing::ValuesIn(target::all), target_name);

}  // namespace
}  // namespace kavo::test
