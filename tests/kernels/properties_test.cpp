// What every kernel does with its buffers, and the structure of the two matrices.
#include "support.h"

namespace kavo::test {
namespace {

TEST(KernelBuffers, CountZeroTouchesNothing) {
  for (const Variant& v : variants()) {
    call(v, 0, nullptr, nullptr);  // any access would fault
    const double input = 1.0;
    double output = from_bits(0x7ff4deadbeef0001);
    call(v, 0, &input, &output);
    EXPECT_EQ(bits_of(output), 0x7ff4deadbeef0001u) << v.name;
  }
}

// input[j] reaches exactly the rows i <= j with j - i even.
TEST(KernelStructure, ChangingOneInputChangesOnlyItsRowsOfTheSameParity) {
  constexpr std::size_t n = 33;
  std::mt19937_64 rng(11);
  for (const Variant& v : variants()) {
    const std::vector<double> x = random_input(rng, n);
    const std::vector<double> y = run(v, x);
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> changed = x;
      changed[j] = x[j] + 0.75;
      const std::vector<double> z = run(v, changed);
      for (std::size_t i = 0; i < n; ++i) {
        const bool reached = i <= j && (j - i) % 2 == 0;
        EXPECT_EQ(bits_of(z[i]) != bits_of(y[i]), reached) << v.name << ": input " << j << ", output " << i;
      }
    }
  }
}

// The matrices do not depend on n: zeros appended to the input append zeros to the output and
// leave the rest numerically the same (a -0.0 sum may turn into +0.0).
TEST(KernelStructure, ZerosAppendedKeepTheLeadingOutputs) {
  std::mt19937_64 rng(13);
  for (const Variant& v : variants())
    for (std::size_t n : {1, 2, 3, 10, 31}) {
      const std::vector<double> x = random_input(rng, n);
      const std::vector<double> y = run(v, x);
      for (std::size_t extra : {1, 2, 5}) {
        std::vector<double> longer = x;
        longer.resize(n + extra, 0.0);
        const std::vector<double> z = run(v, longer);
        for (std::size_t i = 0; i < n + extra; ++i)
          EXPECT_EQ(z[i], i < n ? y[i] : 0.0) << v.name << ", n = " << n << " + " << extra << ", output " << i;
      }
    }
}

}  // namespace
}  // namespace kavo::test
