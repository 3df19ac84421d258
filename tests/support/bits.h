// Bit patterns of float64 values, for the tests of every numeric library: where bits are
// promised, results are compared as bit patterns, so that -0.0 and NaN payloads count.
#ifndef KAVO_TESTS_SUPPORT_BITS_H
#define KAVO_TESTS_SUPPORT_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavo::test {

inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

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
      return testing::AssertionFailure() << "element " << i << " of " << actual.size() << " is " << describe(actual[i])
                                         << ", expected " << describe(expected[i]);
  return testing::AssertionSuccess();
}

}  // namespace kavo::test

#endif  // KAVO_TESTS_SUPPORT_BITS_H
