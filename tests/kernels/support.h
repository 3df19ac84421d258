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
#include "../target/every_target.h"
#include "exact.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"

namespace kavo::test {

using KernelFn = void (*)(std::uint32_t, const double*, double*) noexcept;

enum class Kind { dct2dlt, dlt2dct };

// One of the two directions of the conversion: its kernel, its reference kernel, its row split
// and its batched kernel.
struct Direction {
  const char* name;
  Kind kind;
  KernelFn kernel;
  KernelFn reference;
  std::size_t (*split_workspace)(std::uint32_t) noexcept;
  void (*split_prepare)(std::uint32_t, double*) noexcept;
  void (*split_part)(std::uint32_t, const double*, double*, const double*, std::uint32_t, std::uint32_t) noexcept;
  void (*batched_prepare)(std::uint32_t, double*) noexcept;
  void (*batched)(std::uint32_t, std::size_t, const double*, std::size_t, double*, std::size_t, const double*,
                  std::uint32_t, std::uint32_t) noexcept;
};
inline constexpr Direction directions[] = {
    {"dct2dlt", Kind::dct2dlt, dct2dlt_kernel, dct2dlt_reference, dct2dlt_split_workspace, dct2dlt_split_prepare,
     dct2dlt_split_part, dct2dlt_batched_prepare, dct2dlt_batched},
    {"dlt2dct", Kind::dlt2dct, dlt2dct_kernel, dlt2dct_reference, dlt2dct_split_workspace, dlt2dct_split_prepare,
     dlt2dct_split_part, dlt2dct_batched_prepare, dlt2dct_batched},
};

inline KernelFn reference_of(Kind kind) { return kind == Kind::dct2dlt ? dct2dlt_reference : dlt2dct_reference; }

// "dct2dlt_kernel[avx2]": a direction's kernel on the path of a target, for messages.
inline std::string path_name(const Direction& c, target::Target t) {
  return std::string(c.name) + "_kernel[" + target::name(t) + "]";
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
