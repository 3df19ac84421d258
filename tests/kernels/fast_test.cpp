// Every code path of the kernels against the reference kernels, bit for bit, with guards
// around the output: all counts up to a few blocks of every width, both parities, the triangle's
// edge and the blocks cut short at n, then large counts, special values and the row split.
#include <algorithm>
#include <cmath>
#include <limits>

#include "support.h"

namespace kavo::test {
namespace {

constexpr std::size_t guard = 8;
constexpr std::uint64_t poison = 0x7ff4deadbeef0003;

class FastKernels : public EveryTarget {
 protected:
  // Runs c's kernel on x inside a guarded buffer; checks the guards and the input, returns the
  // output.
  static std::vector<double> run_guarded(const Direction& c, const std::vector<double>& x) {
    const std::size_t n = x.size();
    const std::vector<double> before = x;
    std::vector<double> out(n + 2 * guard, from_bits(poison));
    c.kernel(static_cast<std::uint32_t>(n), x.data(), out.data() + guard);
    EXPECT_TRUE(same_bits(x, before)) << path_name(c, GetParam()) << " wrote its input, n = " << n;
    for (std::size_t k = 0; k < guard; ++k) {
      EXPECT_EQ(bits_of(out[k]), poison) << path_name(c, GetParam()) << " wrote before its output, n = " << n;
      EXPECT_EQ(bits_of(out[guard + n + k]), poison) << path_name(c, GetParam()) << " wrote past its output, n = " << n;
    }
    return {out.begin() + guard, out.begin() + guard + n};
  }

  static void expect_reference_bits(const std::vector<double>& x, const char* what) {
    for (const Direction& c : directions) {
      std::vector<double> expected(x.size());
      c.reference(static_cast<std::uint32_t>(x.size()), x.data(), expected.data());
      EXPECT_TRUE(same_bits(run_guarded(c, x), expected))
          << path_name(c, GetParam()) << ", " << what << ", n = " << x.size();
    }
  }
};

TEST_P(FastKernels, MatchTheReferenceForEveryCountUpTo300) {
  std::mt19937_64 rng(2024);
  for (std::size_t n = 0; n <= 300; ++n) expect_reference_bits(random_input(rng, n), "random");
}

// Counts around the constant tables' end and several blocks of the widest path.
TEST_P(FastKernels, MatchTheReferenceForLargeCounts) {
  std::mt19937_64 rng(99);
  for (std::size_t n : {257, 258, 319, 320, 1023, 1024, 1025, 4099})
    expect_reference_bits(random_input(rng, n), "random");
}

// Infinities, signed zeros, overflowing and subnormal values, and NaNs of one kind at a time, so
// that the NaN a sum returns does not depend on the order of its operands.
TEST_P(FastKernels, MatchTheReferenceOnSpecialValues) {
  volatile double infinity = std::numeric_limits<double>::infinity();
  const double made_nan = infinity - infinity;  // the processor's default NaN
  const double specials[][6] = {
      {infinity, -infinity, made_nan, 0.0, -0.0, 1e308},
      {from_bits(0x7ff8000000000123), 0.0, -0.0, -1e300, 4.9e-324, -2.2e-308},
  };
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> pick(0, 9);
  for (const auto& special : specials)
    for (std::size_t n : {1, 2, 3, 5, 8, 23, 24, 25, 26, 49, 50, 64, 97, 300, 333}) {
      std::vector<double> x = random_input(rng, n);
      for (double& value : x)
        if (const int p = pick(rng); p < 6) value = special[p];
      expect_reference_bits(x, "special values");
    }
}

// Parts 0..parts-1 of the row split, each into its own poisoned output: every element is
// written by exactly one part, and together they give the kernel's bits. The workspace is
// prepared on this path, and three parts also run with every other path forced, so a part that
// did not take the recorded path would read tables of another layout. Nothing is written past
// the workspace; a copy of it one double further on serves as well, and a count other than the
// prepared one computes nothing. At n = 4097 (about 64 blocks of the widest path) each part has
// within a quarter of its share of the terms.
TEST_P(FastKernels, RowSplitPartsMakeTheWholeKernel) {
  std::mt19937_64 rng(31);
  for (const Direction& c : directions)
    for (std::uint32_t n : {0u, 1u, 5u, 6u, 7u, 300u, 1000u, 4097u}) {
      const std::vector<double> x = random_input(rng, n);
      const std::vector<double> expected = run(c.kernel, x);
      const std::size_t size = c.split_workspace(n);
      std::vector<double> work(size + guard, from_bits(poison));
      c.split_prepare(n, work.data());
      for (std::size_t k = size; k < size + guard; ++k) ASSERT_EQ(bits_of(work[k]), poison) << "n = " << n;
      const auto check = [&](std::uint32_t parts, const double* prepared) {
        std::vector<double> whole(n, from_bits(poison));
        std::vector<int> writers(n, 0);
        std::vector<double> terms(parts + 1, 0.0);
        for (std::uint32_t part = 0; part <= parts; ++part) {  // part == parts computes nothing
          std::vector<double> out(n, from_bits(poison));
          c.split_part(n, x.data(), out.data(), prepared, part, parts);
          for (std::size_t i = 0; i < n; ++i)
            if (bits_of(out[i]) != poison) whole[i] = out[i], ++writers[i], terms[part] += (n - i + 1) / 2;
        }
        SCOPED_TRACE(testing::Message() << path_name(c, GetParam()) << " prepared, parts on "
                                        << target::name(target::current()) << ", n = " << n << ", " << parts
                                        << " parts");
        EXPECT_TRUE(same_bits(whole, expected));
        EXPECT_TRUE(std::all_of(writers.begin(), writers.end(), [](int w) { return w == 1; }));
        if (n == 4097) {
          const double share = static_cast<double>(n) * n / 4 / parts;
          for (std::uint32_t part = 0; part < parts; ++part)
            EXPECT_NEAR(terms[part], share, share / 4) << "terms of part " << part;
        }
      };
      for (std::uint32_t parts = 1; parts <= 7; ++parts) check(parts, work.data());
      std::vector<double> moved(size + 1);
      std::copy(work.begin(), work.begin() + size, moved.begin() + 1);
      check(2, moved.data() + 1);
      if (n > 6) {
        std::vector<double> out(n, from_bits(poison));
        c.split_part(n - 1, x.data(), out.data(), work.data(), 0, 1);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return bits_of(v) == poison; }));
      }
      for (target::Target later : target::all)
        if (later != GetParam() && target::force(later)) check(3, work.data());
      ASSERT_TRUE(target::force(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FastKernels, testing::ValuesIn(target::all), target_name);

}  // namespace
}  // namespace kavo::test
