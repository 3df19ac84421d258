// What the kernel tests share: the kernels under test, bit-pattern comparison, seeded inputs.
#ifndef KAVO_TESTS_KERNELS_SUPPORT_H
#define KAVO_TESTS_KERNELS_SUPPORT_H

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../support/bits.h"
#include "exact.h"
#include "kavo/kernels/kernels.h"

namespace kavo {
// Test parameters print as "avx2" rather than as their bytes.
inline void PrintTo(KernelTarget target, std::ostream* os) { *os << kernel_target_name(target); }
}  // namespace kavo

namespace kavo::test {

using KernelFn = void (*)(std::uint32_t, const double*, double*) noexcept;

enum class Kind { dct2dlt, dlt2dct };

// One of the two conversions: its kernel, its reference kernel and its row split.
struct Conversion {
  const char* name;
  Kind kind;
  KernelFn kernel;
  KernelFn reference;
  std::size_t (*split_workspace)(std::uint32_t) noexcept;
  void (*split_prepare)(std::uint32_t, double*) noexcept;
  void (*split_part)(std::uint32_t, const double*, double*, const double*, std::uint32_t, std::uint32_t) noexcept;
};
inline constexpr Conversion conversions[] = {
    {"dct2dlt", Kind::dct2dlt, dct2dlt_kernel, dct2dlt_reference, dct2dlt_split_workspace, dct2dlt_split_prepare,
     dct2dlt_split_part},
    {"dlt2dct", Kind::dlt2dct, dlt2dct_kernel, dlt2dct_reference, dlt2dct_split_workspace, dlt2dct_split_prepare,
     dlt2dct_split_part},
};

inline KernelFn reference_of(Kind kind) { return kind == Kind::dct2dlt ? dct2dlt_reference : dlt2dct_reference; }

// A test run once per code path, with the kernels forced to it (the reference path runs the
// reference kernels themselves). A path this build or processor lacks is skipped, and says so.
inline constexpr KernelTarget every_target[] = {KernelTarget::reference, KernelTarget::portable, KernelTarget::avx2,
                                                KernelTarget::avx512};
class EveryPath : public testing::TestWithParam<KernelTarget> {
 protected:
  void SetUp() override {
    before_ = kernel_target();
    if (!kernel_target_supported(GetParam()))
      GTEST_SKIP() << "this build or processor has no " << kernel_target_name(GetParam()) << " path";
    ASSERT_TRUE(force_kernel_target(GetParam()));
  }
  void TearDown() override { force_kernel_target(before_); }
  // "dct2dlt_kernel[avx2]", for messages.
  static std::string name(const Conversion& c) {
    return std::string(c.name) + "_kernel[" + kernel_target_name(GetParam()) + "]";
  }

 private:
  KernelTarget before_{};
};
inline std::string target_name(const testing::TestParamInfo<KernelTarget>& info) {
  return kernel_target_name(info.param);
}

inline std::vector<double> run(KernelFn fn, const std::vector<double>& input) {
  std::vector<double> output(input.size(), from_bits(0x7ff4deadbeef0000));  // a poison NaN
  fn(static_cast<std::uint32_t>(input.size()), input.data(), output.data());
  return output;
}

// Values of mixed sign and magnitude (2^-8 to 2^8), with some zeros of either sign.
inline std::vector<double> random_input(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 8), pick(0, 19);
  std::vector<double> x(n);
  for (double& v : x) {
    const int p = pick(rng);
    v = p == 0 ? 0.0 : p == 1 ? -0.0 : std::ldexp(mantissa(rng), exponent(rng));
  }
  return x;
}

}  // namespace kavo::test

#endif  // KAVO_TESTS_KERNELS_SUPPORT_H
