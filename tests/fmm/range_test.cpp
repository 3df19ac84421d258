// The fast conversions at the ends of the floating-point range: inputs scaled by powers of two
// up to 2^+-1030 keep the normwise error of the normal range wherever the exact result is finite
// and normal; infinities and NaNs reach the outputs the exact kernels have them reach, with the
// same signs, and leave the others as for the input with those entries zeroed; in a batch, such a
// vector changes no bit of the others.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "kavo/kernels/kernels.h"
#include "reference.h"

namespace kavo::fmm::test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> scaled(std::vector<double> x, int k) {
  for (double& v : x) v = std::ldexp(v, k);
  return x;
}

template <class T>
T largest_of(const std::vector<T>& y) {
  T largest = 0;
  for (const T& v : y) largest = std::max<T>(largest, v < 0 ? -v : v);
  return largest;
}

// Normwise error of x scaled by 2^k, for k from -1030 to 1020, wherever the exact result's
// largest element is normal and finite (with room for the rounding of its neighbours), and
// within the range the steps take as it is, the bits of x's result scaled. The inputs lie on a
// grid of 2^-20, so that every scaling in the table is exact.
TEST(Range, ScaledInputsKeepTheNormwiseError) {
  constexpr int exponents[] = {-1030, -1026, -1022, -1018, -1014, -1006, -960, -901, -899, 0,
                               899,   901,   960,   1000,  1006,  1010,  1014, 1018, 1020};
  for (std::uint32_t n : {300u, 4097u, 65536u})
    for (Direction direction : both) {
      std::vector<double> x = make_input(n == 4097 ? Inputs::positive : Inputs::symmetric, n, n + 1);
      for (double& v : x) v = std::round(std::ldexp(v, 20)) / 0x1p20;
      const std::vector<Real> exact = exact_products<Real>(direction, {x})[0];
      const Real largest = largest_of(exact);
      const std::vector<double> unscaled = run(direction, x);
      for (int k : exponents) {
        const Real top = std::ldexp(largest, k);
        if (top < std::ldexp(Real{1}, -1020) || top > std::ldexp(Real{1}, 1022)) continue;
        std::vector<Real> reference = exact;
        for (Real& v : reference) v = std::ldexp(v, k);
        const std::vector<double> y = run(direction, scaled(x, k));
        const std::string where =
            std::string(name_of(direction)) + " n = " + std::to_string(n) + ", x scaled by 2^" + std::to_string(k);
        EXPECT_LE(normwise_error(y, reference), tolerance) << where;
        EXPECT_EQ(std::count_if(y.begin(), y.end(), [](double v) { return !std::isfinite(v); }), 0) << where;
        // Within [2^-900, 2^900] the bits of x scaled (at 2^899 also where x's sum of |x_j| is not).
        if (std::abs(k) < 900) {
          EXPECT_TRUE(same_bits(y, scaled(unscaled, k))) << where;
        }
      }
    }
}

// The outputs of fmm for x against those of the exact kernel, which spreads x's infinities and
// NaNs over their columns, and against fmm for x with those entries zeroed: the first that differs.
testing::AssertionResult same_pattern(Direction direction, const std::vector<double>& x) {
  const std::uint32_t n = static_cast<std::uint32_t>(x.size());
  std::vector<double> exact(n), zeroed = x;
  (direction == Direction::dct2dlt ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel)(n, x.data(), exact.data());
  for (double& v : zeroed)
    if (!std::isfinite(v)) v = 0.0;
  const std::vector<double> y = run(direction, x), finite_part = run(direction, zeroed);
  std::size_t reached = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool same = std::isnan(exact[i])   ? std::isnan(y[i])
                      : std::isinf(exact[i]) ? y[i] == exact[i]
                                             : bits_of(y[i]) == bits_of(finite_part[i]);
    if (!same)
      return testing::AssertionFailure() << name_of(direction) << " n = " << n << ": output " << i << " is " << y[i]
                                         << ", the exact kernel's " << exact[i] << ", with the entries zeroed "
                                         << finite_part[i];
    reached += std::isfinite(exact[i]) ? 0 : 1;
  }
  if (reached == 0) return testing::AssertionFailure() << "no output is reached";
  return testing::AssertionSuccess();
}

// One infinity or NaN, or two infinities of opposite sign in the same rows, at the first, the
// middle and the last columns (of both parities), or infinities everywhere, in vectors of
// ordinary and of huge values.
TEST(Range, InfinitiesAndNaNsReachTheRowsOfTheirColumns) {
  enum From { first, middle, last, every };
  struct Entry {
    From from;
    int offset;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"+inf first", {{first, 0, inf}}},
      {"-inf second", {{first, 1, -inf}}},
      {"NaN first", {{first, 0, nan}}},
      {"+inf middle", {{middle, 1, inf}}},
      {"NaN middle", {{middle, 0, nan}}},
      {"-inf last", {{last, 0, -inf}}},
      {"NaN last but one", {{last, -1, nan}}},
      {"+inf and -inf", {{first, 10, inf}, {last, -1, -inf}}},
      {"-inf and +inf, near", {{middle, -4, -inf}, {middle, -2, inf}}},
      {"NaN and +inf", {{first, 1, nan}, {last, 0, inf}}},
      {"+inf everywhere", {{every, 0, inf}}},
  };
  for (std::uint32_t n : {300u, 4097u})
    for (int k : {0, 1000})
      for (Direction direction : both)
        for (const Case& c : cases) {
          // x of ordinary size, or near the top of the range (where the exact kernel stays finite).
          std::vector<double> x = scaled(make_input(Inputs::symmetric, n, n), k);
          for (const Entry& e : c.entries) {
            if (e.from == every) x.assign(n, e.value);
            const std::uint32_t base = e.from == first ? 0 : e.from == middle ? n / 2 : n - 1;
            x[static_cast<std::size_t>(static_cast<int>(base) + e.offset)] = e.value;
          }
          EXPECT_TRUE(same_pattern(direction, x)) << c.name << (k == 0 ? "" : ", x scaled by 2^1000");
        }
}

// A tile with unusual vectors among ordinary ones, in rows, in columns and strided: each vector
// has the bits it has alone, so the ordinary ones keep theirs, and the unusual ones are right.
TEST(Range, UnusualVectorsInABatchChangeNoOtherBits) {
  constexpr std::uint32_t n = 4097;
  constexpr std::size_t count = 17;  // a tile and one vector alone
  for (Direction direction : both) {
    const auto plan = plan_for(n, direction);
    ASSERT_NE(plan, nullptr);
    std::vector<std::vector<double>> xs;
    for (std::size_t v = 0; v < count; ++v) xs.push_back(make_input(Inputs::symmetric, n, 40 + v));
    xs[3] = scaled(xs[3], 1010);
    xs[7] = scaled(xs[7], -1010);
    xs[9][n / 2] = inf;
    xs[12][n - 1] = std::nan("");
    xs[16] = scaled(xs[16], 1010);
    const std::pair<const char*, BatchLayout> layouts[] = {
        {"rows", {n, 1}}, {"columns", {1, count}}, {"strided", {3 * n, 3}}};
    for (const auto& [name, layout] : layouts) {
      std::vector<double> in(3 * count * n), out(3 * count * n);
      for (std::size_t v = 0; v < count; ++v)
        for (std::size_t j = 0; j < n; ++j) in[v * layout.vector_stride + j * layout.element_stride] = xs[v][j];
      ASSERT_TRUE(apply_batch(*plan, count, in.data(), layout, out.data(), layout));
      for (std::size_t v = 0; v < count; ++v) {
        std::vector<double> y(n);
        for (std::size_t j = 0; j < n; ++j) y[j] = out[v * layout.vector_stride + j * layout.element_stride];
        EXPECT_TRUE(same_bits(y, run(direction, xs[v]))) << name_of(direction) << " " << name << ", vector " << v;
      }
    }
    // The alone results of the unusual vectors are right.
    const auto exact = exact_products<Real>(direction, {xs[3], xs[7]});
    EXPECT_LE(normwise_error(run(direction, xs[3]), exact[0]), tolerance) << name_of(direction);
    EXPECT_LE(normwise_error(run(direction, xs[7]), exact[1]), tolerance) << name_of(direction);
    EXPECT_TRUE(same_pattern(direction, xs[9])) << "vector 9";
  }
}

}  // namespace
}  // namespace kavo::fmm::test
