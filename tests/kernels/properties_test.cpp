// What every kernel does with its buffers, and the structure of the two matrices.
#include "support.h"

namespace kavo::test {
namespace {

class KernelBuffers : public EveryTarget {};
class KernelStructure : public EveryTarget {};

TEST_P(KernelBuffers, CountZeroTouchesNothing) {
  for (const Direction& c : directions) {
    c.kernel(0, nullptr, nullptr);  // any access would fault
    const double input = 1.0;
    double output = from_bits(0x7ff4deadbeef0001);
    c.kernel(0, &input, &output);
    EXPECT_EQ(bits_of(output), 0x7ff4deadbeef0001u) << path_name(c, GetParam());
  }
}

// input[j] reaches exactly the rows i <= j with j - i even.
TEST_P(KernelStructure, ChangingOneInputChangesOnlyItsRowsOfTheSameParity) {
  constexpr std::size_t n = 33;
  std::mt19937_64 rng(11);
  for (const Direction& c : directions) {
    const std::vector<double> x = random_input(rng, n);
    const std::vector<double> y = run(c.kernel, x);
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> changed = x;
      changed[j] = x[j] + 0.75;
      const std::vector<double> z = run(c.kernel, changed);
      for (std::size_t i = 0; i < n; ++i) {
        const bool reached = i <= j && (j - i) % 2 == 0;
        EXPECT_EQ(bits_of(z[i]) != bits_of(y[i]), reached)
            << path_name(c, GetParam()) << ": input " << j << ", output " << i;
      }
    }
  }
}

// The matrices do not depend on n: zeros appended to the input append zeros to the output and
// leave the rest numerically the same (a -0.0 sum may turn into +0.0).
TEST_P(KernelStructure, ZerosAppendedKeepTheLeadingOutputs) {
  std::mt19937_64 rng(13);
  for (const Direction& c : directions)
    for (std::size_t n : {1, 2, 3, 10, 31}) {
      const std::vector<double> x = random_input(rng, n);
      const std::vector<double> y = run(c.kernel, x);
      for (std::size_t extra : {1, 2, 5}) {
        std::vector<double> longer = x;
        longer.resize(n + extra, 0.0);
        const std::vector<double> z = run(c.kernel, longer);
        for (std::size_t i = 0; i < n + extra; ++i)
          EXPECT_EQ(z[i], i < n ? y[i] : 0.0)
              << path_name(c, GetParam()) << ", n = " << n << " + " << extra << ", output " << i;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, KernelBuffers, testing::ValuesIn(target::all), target_name);
INSTANTIATE_TEST_SUITE_P(EveryPath, KernelStructure, testing::ValuesIn(target::all), target_name);

}  // namespace
}  // namespace kavo::test
