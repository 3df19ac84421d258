// What the kernel tests share: the kernels under test, bit-pattern comparison, seeded inputs.
#ifndef KAVO_TESTS_KERNELS_SUPPORT_H
#define KAVO_TESTS_KERNELS_SUPPORT_H

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exact.h"
#include "kavo/kernels/kernels.h"

namespace kavo::test {

using KernelFn = void (*)(std::uint32_t, const double*, double*) noexcept;

enum class Kind { dct2dlt, dlt2dct };

// One way of running one of the two conversions: a reference kernel, or a kernel with its code
// path forced to one target.
struct Variant {
  std::string name;
  Kind kind;
  KernelFn fn;
  KernelTarget target;  // for the kernels
};

// The reference kernels, and the kernels on every target this processor runs.
inline const std::vector<Variant>& variants() {
  static const std::vector<Variant> all = [] {
    std::vector<Variant> list = {
        {"dct2dlt_reference", Kind::dct2dlt, dct2dlt_reference, KernelTarget::reference},
        {"dlt2dct_reference", Kind::dlt2dct, dlt2dct_reference, KernelTarget::reference},
    };
    for (KernelTarget t : {KernelTarget::reference, KernelTarget::portable, KernelTarget::avx2}) {
      if (!kernel_target_supported(t)) continue;
      const std::string suffix = std::string("[") + kernel_target_name(t) + "]";
      list.push_back({"dct2dlt_kernel" + suffix, Kind::dct2dlt, dct2dlt_kernel, t});
      list.push_back({"dlt2dct_kernel" + suffix, Kind::dlt2dct, dlt2dct_kernel, t});
    }
    return list;
  }();
  return all;
}

inline KernelFn reference_of(Kind kind) { return kind == Kind::dct2dlt ? dct2dlt_reference : dlt2dct_reference; }

// Calls v's kernel with its target in force.
inline void call(const Variant& v, std::size_t n, const double* input, double* output) {
  const KernelTarget before = kernel_target();
  EXPECT_TRUE(force_kernel_target(v.target));
  v.fn(static_cast<std::uint32_t>(n), input, output);
  force_kernel_target(before);
}

inline std::vector<double> run(const Variant& v, const std::vector<double>& input) {
  std::vector<double> output(input.size(), from_bits(0x7ff4deadbeef0000));  // a poison NaN
  call(v, input.size(), input.data(), output.data());
  return output;
}

inline std::string describe(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", x, bits_of(x));
  return text;
}

// Succeeds when both vectors hold the same bit patterns; otherwise names the first difference.
inline testing::AssertionResult same_bits(const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size())
    return testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (bits_of(actual[i]) != bits_of(expected[i]))
      return testing::AssertionFailure() << "element " << i << " of " << actual.size() << " is "
                                         << describe(actual[i]) << ", expected " << describe(expected[i]);
  return testing::AssertionSuccess();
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
