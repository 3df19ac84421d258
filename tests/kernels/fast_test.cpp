// Every code path of the kernels against the reference kernels, bit for bit, with guards
// around the output: all counts up to a few blocks of every width, both parities, the triangle's
// edge and the rows left over, then large counts and special values.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support.h"

namespace kavo::test {
namespace {

constexpr std::size_t guard = 8;
constexpr std::uint64_t poison = 0x7ff4deadbeef0003;

// Runs v on x inside a guarded buffer; checks the guards and the input, returns the output.
std::vector<double> run_guarded(const Variant& v, const std::vector<double>& x) {
  const std::size_t n = x.size();
  const std::vector<double> before = x;
  std::vector<double> out(n + 2 * guard, from_bits(poison));
  call(v, n, x.data(), out.data() + guard);
  EXPECT_TRUE(same_bits(x, before)) << v.name << " wrote its input, n = " << n;
  for (std::size_t k = 0; k < guard; ++k) {
    EXPECT_EQ(bits_of(out[k]), poison) << v.name << " wrote before its output, n = " << n;
    EXPECT_EQ(bits_of(out[guard + n + k]), poison) << v.name << " wrote past its output, n = " << n;
  }
  return {out.begin() + guard, out.begin() + guard + n};
}

void expect_reference_bits(const std::vector<double>& x, const char* what) {
  std::vector<double> expected[2];
  for (Kind kind : {Kind::dct2dlt, Kind::dlt2dct}) {
    std::vector<double>& e = expected[kind == Kind::dlt2dct];
    e.resize(x.size());
    reference_of(kind)(static_cast<std::uint32_t>(x.size()), x.data(), e.data());
  }
  for (const Variant& v : variants())
    EXPECT_TRUE(same_bits(run_guarded(v, x), expected[v.kind == Kind::dlt2dct]))
        << v.name << ", " << what << ", n = " << x.size();
}

TEST(FastKernels, MatchTheReferenceForEveryCountUpTo300) {
  std::mt19937_64 rng(2024);
  for (std::size_t n = 0; n <= 300; ++n) expect_reference_bits(random_input(rng, n), "random");
}

TEST(FastKernels, MatchTheReferenceForLargeCounts) {
  std::mt19937_64 rng(99);
  for (std::size_t n : {1023, 1024, 1025, 4099}) expect_reference_bits(random_input(rng, n), "random");
}

// Infinities, signed zeros, overflowing and subnormal values, and NaNs of one kind at a time, so
// that the NaN a sum returns does not depend on the order of its operands.
TEST(FastKernels, MatchTheReferenceOnSpecialValues) {
  volatile double infinity = std::numeric_limits<double>::infinity();
  const double made_nan = infinity - infinity;  // the processor's default NaN
  const double specials[][6] = {
      {infinity, -infinity, made_nan, 0.0, -0.0, 1e308},
      {from_bits(0x7ff8000000000123), 0.0, -0.0, -1e300, 4.9e-324, -2.2e-308},
  };
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> pick(0, 9);
  for (const auto& special : specials)
    for (std::size_t n : {1, 2, 3, 5, 8, 23, 24, 25, 26, 49, 50, 64, 97, 300}) {
      std::vector<double> x = random_input(rng, n);
      for (double& value : x)
        if (const int p = pick(rng); p < 6) value = special[p];
      expect_reference_bits(x, "special values");
    }
}

// Run with KAVO_KERNEL_TARGET set (see CMakeLists.txt): the first call follows it.
TEST(KernelTarget, EnvironmentLowersTheTarget) {
  const char* wanted = std::getenv("KAVO_KERNEL_TARGET");
  if (wanted == nullptr) GTEST_SKIP() << "KAVO_KERNEL_TARGET is not set";
  EXPECT_STREQ(kernel_target_name(kernel_target()), wanted);
}

TEST(KernelTarget, ForcingAnUnsupportedTargetChangesNothing) {
  const KernelTarget before = kernel_target();
  EXPECT_FALSE(force_kernel_target(static_cast<KernelTarget>(99)));
  EXPECT_EQ(kernel_target(), before);
  EXPECT_TRUE(kernel_target_supported(KernelTarget::reference));
  EXPECT_TRUE(kernel_target_supported(KernelTarget::portable));
}

}  // namespace
}  // namespace kavo::test
