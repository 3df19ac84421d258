// What holds bit for bit: a vector's result alone or in any batch, layout and split of the work
// (both methods); the direct method's bits below the multipole method's counts; infinities and
// NaNs where IEEE arithmetic on the entries puts them, the other rows untouched; powers of two;
// the poll; the plan cache's keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../fmm/reference.h"
#include "kavo/fmm/kernel.h"
#include "reference.h"

namespace kavo::families::test {
namespace {

using kavo::test::bits_of;
using kavo::test::same_bits;

const Conversion dense_cases[] = {
    {gegenbauer(3.5), gegenbauer(0.001), false},
    {jacobi(2.3, -0.7), jacobi(-0.5, 0.5), true},
    {orthonormal(chebyshev), orthonormal(legendre), false},
};

// Chains without a dense step, whose one pass reads and writes contiguous vectors where they lie:
// bands (of width 1 and 2, with their scalings, entry (0, 0) and transposes), running sums, a
// scaling alone and no step at all.
const Conversion linear_cases[] = {
    {legendre, gegenbauer(1.5), false}, {orthonormal(legendre), orthonormal(gegenbauer(2.5)), true},
    {chebyshev, gegenbauer(2), false},  {chebyshev, gegenbauer(2), true},
    {chebyshev_u, chebyshev, true},     {legendre, orthonormal(legendre), false},
    {legendre, legendre, false},
};

TEST(Determinism, BatchesLayoutsAndSplitsGiveTheBitsOfOneVector) {
  const fmm::ParallelFor splits[] = {{fmm::test::in_reverse, nullptr, 4}, {fmm::test::on_threads, nullptr, 3}};
  std::vector<Conversion> cases(std::begin(dense_cases), std::end(dense_cases));
  cases.insert(cases.end(), std::begin(linear_cases), std::end(linear_cases));
  for (const Conversion& c : cases)
    for (Method method : {Method::direct, Method::fmm})
      for (std::uint32_t n : {300u, 1025u}) {
        const auto plan = plan_for(c, n, method);
        ASSERT_NE(plan, nullptr);
        std::vector<std::vector<double>> inputs, alone;
        for (std::size_t v = 0; v < 17; ++v) {
          inputs.push_back(make_input(Inputs::uniform, n, 10 * n + v));
          alone.push_back(run(c, method, inputs.back()));
        }
        for (std::size_t count : {1u, 3u, 17u}) {
          for (const fmm::test::Layout& in_layout : fmm::test::layouts) {
            const fmm::test::Layout& out_layout =
                fmm::test::layouts[(&in_layout - fmm::test::layouts + count) % std::size(fmm::test::layouts)];
            const fmm::ParallelFor& split = splits[count % 2];
            fmm::test::Placed in = fmm::test::place(in_layout, n, count), out = fmm::test::place(out_layout, n, count);
            for (std::size_t v = 0; v < count; ++v)
              for (std::size_t j = 0; j < n; ++j) in.at(v, j) = inputs[v][j];
            const std::vector<double> before = in.buffer;
            ASSERT_EQ(apply(*plan, count, in.buffer.data() + in.origin, in.layout, out.buffer.data() + out.origin,
                            out.layout, split),
                      Outcome::done);
            EXPECT_TRUE(same_bits(in.buffer, before)) << "the input was written";
            for (std::size_t v = 0; v < count; ++v) {
              std::vector<double> y(n);
              for (std::size_t j = 0; j < n; ++j) y[j] = out.at(v, j);
              EXPECT_TRUE(same_bits(y, alone[v]))
                  << name_of(c) << (method == Method::fmm ? " fmm" : " direct") << " n = " << n << ", vector " << v
                  << " of " << count << ", " << in_layout.name << " to " << out_layout.name;
            }
          }
        }
      }
}

TEST(Determinism, SmallCountsTakeTheDirectMethod) {
  for (const Conversion& c : dense_cases)
    for (std::uint32_t n : {1u, 2u, 50u, 128u}) {
      const std::vector<double> x = make_input(Inputs::uniform, n, n);
      EXPECT_TRUE(same_bits(run(c, Method::fmm, x), run(c, Method::direct, x))) << name_of(c) << " n = " << n;
      EXPECT_EQ(best_method(c, n), Method::direct);
    }
  EXPECT_EQ(best_method(dense_cases[0], 129), Method::fmm);
  EXPECT_EQ(best_method(Conversion{chebyshev_u, chebyshev, false}, 1 << 20), Method::direct);  // running sums
}

// The class of a value: finite, +inf, -inf or NaN.
int kind_of(double v) { return std::isnan(v) ? 3 : v == HUGE_VAL ? 1 : v == -HUGE_VAL ? 2 : 0; }

// fmm: the infinities and NaNs where the direct method (plain IEEE arithmetic on the entries) has
// them, of the same sign; every finite row with the bits of the input with them zeroed.
TEST(Range, InfinitiesAndNansReachTheRowsTheyReach) {
  const Conversion cases[] = {
      {legendre, chebyshev, false},
      {chebyshev, legendre, false},
      {chebyshev, legendre, true},
      {gegenbauer(-0.45), chebyshev_u, false},
      {jacobi(2.3, -0.7), jacobi(-0.5, 0.5), false},
      {jacobi(-0.25, -0.75), legendre, true},
      {gegenbauer(0.001), gegenbauer(3.5), true},
      {gegenbauer(1.5), gegenbauer(-0.45), false},
      {gegenbauer(-0.45), chebyshev, true},
  };
  const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
  struct Special {
    std::vector<std::size_t> at;
    std::vector<double> values;
  };
  const std::size_t n = 300;
  const Special specials[] = {
      {{0}, {inf}},
      {{1}, {-inf}},
      {{n - 1}, {inf}},
      {{150}, {nan}},
      {{40, 41}, {inf, inf}},
      {{40, 42}, {inf, -inf}},
      {{0, 7, 299}, {-inf, inf, nan}},
  };
  for (const Conversion& c : cases)
    for (const Special& s : specials) {
      std::vector<double> x = make_input(Inputs::uniform, n, 3), zeroed = x;
      for (std::size_t k = 0; k < s.at.size(); ++k) {
        x[s.at[k]] = s.values[k];
        zeroed[s.at[k]] = 0;
      }
      const std::vector<double> direct = run(c, Method::direct, x), fmm = run(c, Method::fmm, x),
                                clean = run(c, Method::fmm, zeroed);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(kind_of(fmm[i]), kind_of(direct[i])) << name_of(c) << ", row " << i << ", specials at " << s.at[0];
        if (kind_of(fmm[i]) == 0) {
          EXPECT_EQ(bits_of(fmm[i]), bits_of(clean[i])) << name_of(c) << ", row " << i;
        }
      }
    }
}

// fmm: vectors the multipole method cannot take as they are (infinities, NaNs, values near the
// ends of the range) keep their bits when they share a group side by side with ordinary ones, and
// leave theirs alone.
TEST(Range, UnusualVectorsInAGroupKeepTheBitsOfOneVector) {
  const std::uint32_t n = 1000;
  const std::size_t count = 16;
  for (const Conversion& c : dense_cases) {
    const auto plan = plan_for(c, n, Method::fmm);
    ASSERT_NE(plan, nullptr);
    std::vector<double> x(n * count), y(n * count);
    std::vector<std::vector<double>> alone;
    for (std::size_t v = 0; v < count; ++v) {
      std::vector<double> one = make_input(Inputs::uniform, n, 40 + v);
      if (v == 1) one[7] = HUGE_VAL;
      if (v == 4) one[n - 1] = std::numeric_limits<double>::quiet_NaN();
      if (v == 6 || v == 11)
        for (double& e : one) e = std::ldexp(e, v == 6 ? 990 : -990);
      for (std::uint32_t j = 0; j < n; ++j) x[j * count + v] = one[j];
      alone.push_back(run(c, Method::fmm, one));
    }
    const fmm::BatchLayout side_by_side{1, static_cast<std::ptrdiff_t>(count)};
    ASSERT_EQ(apply(*plan, count, x.data(), side_by_side, y.data(), side_by_side), Outcome::done);
    for (std::size_t v = 0; v < count; ++v) {
      std::vector<double> one(n);
      for (std::uint32_t j = 0; j < n; ++j) one[j] = y[j * count + v];
      EXPECT_TRUE(same_bits(one, alone[v])) << name_of(c) << ", vector " << v;
    }
  }
}

// fmm: 2^k x gives 2^k times the bits for x, near the ends of the range as in the middle (the
// vector scaled into the kernel plan's range and back), but for results that are subnormal.
TEST(Range, PowersOfTwoScaleExactly) {
  const std::uint32_t n = 1000;
  for (const Conversion& c : {dense_cases[0], dense_cases[1], Conversion{legendre, chebyshev, false}}) {
    const std::vector<double> x = make_input(Inputs::uniform, n, 8), y = run(c, Method::fmm, x);
    double top = 0;
    for (double v : y) top = std::max(top, std::fabs(v));
    for (int k : {-950, -600, 600, 960 - std::ilogb(top)}) {
      std::vector<double> scaled(n);
      for (std::uint32_t j = 0; j < n; ++j) scaled[j] = std::ldexp(x[j], k);
      const std::vector<double> z = run(c, Method::fmm, scaled);
      for (std::uint32_t i = 0; i < n; ++i)
        if (std::fabs(std::ldexp(y[i], k)) >= 0x1p-1000) {
          EXPECT_EQ(bits_of(z[i]), bits_of(std::ldexp(y[i], k))) << name_of(c) << ", 2^" << k << ", row " << i;
        }
    }
  }
}

// Both methods stop when the poll says so, between rounds of rows or between products, and the
// poll is asked on the calling thread.
TEST(Poll, StopsBetweenPieces) {
  struct Counter {
    int asked = 0, stop_at = 1;
    std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
  };
  const Poll poll{[](void* context) noexcept {
                    Counter& c = *static_cast<Counter*>(context);
                    c.elsewhere = c.elsewhere || std::this_thread::get_id() != c.caller;
                    return ++c.asked >= c.stop_at;
                  },
                  nullptr};
  struct Case {
    Conversion conversion;
    Method method;
    std::uint32_t n;
  };
  // Two vectors of n = 8192 are two rounds of the direct product; the Jacobi step's two products.
  const Case cases[] = {{dense_cases[0], Method::direct, 8192}, {dense_cases[1], Method::fmm, 2000}};
  for (const Case& k : cases) {
    const auto plan = plan_for(k.conversion, k.n, k.method);
    ASSERT_NE(plan, nullptr);
    std::vector<double> x(2 * std::size_t{k.n}, 1.0), y(x.size());
    const fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(k.n), 1};
    Counter counter;
    Poll asking = poll;
    asking.context = &counter;
    EXPECT_EQ(apply(*plan, 2, x.data(), layout, y.data(), layout, {fmm::test::on_threads, nullptr, 2}, asking),
              Outcome::stopped)
        << name_of(k.conversion);
    EXPECT_EQ(counter.asked, 1);
    EXPECT_FALSE(counter.elsewhere);
    counter = Counter{};
    counter.stop_at = 1 << 30;
    std::vector<double> quiet(x.size());
    ASSERT_EQ(apply(*plan, 2, x.data(), layout, quiet.data(), layout, {}, asking), Outcome::done);
    ASSERT_EQ(apply(*plan, 2, x.data(), layout, y.data(), layout), Outcome::done);
    EXPECT_TRUE(same_bits(quiet, y)) << name_of(k.conversion);
  }
}

// One plan per key, found again; every part of the key tells plans apart, the parameters a family
// does not use do not.
TEST(Plans, TheCacheKeysEveryPartOfTheConversion) {
  fmm::clear_cache();
  const Conversion c{gegenbauer(1.5), jacobi(0.5, -0.25), false};
  const auto first = plan_for(c, 500, Method::fmm);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(plan_for(c, 500, Method::fmm), first);
  EXPECT_GE(fmm::cache_bytes(), plan_bytes(*first));
  Conversion other = c;
  other.transpose = true;
  EXPECT_NE(plan_for(other, 500, Method::fmm), first);
  EXPECT_NE(plan_for(c, 501, Method::fmm), first);
  EXPECT_NE(plan_for(c, 500, Method::direct), first);
  other = c;
  other.target.orthonormal = true;
  EXPECT_NE(plan_for(other, 500, Method::fmm), first);
  other = c;
  other.target.beta = -0.375;
  EXPECT_NE(plan_for(other, 500, Method::fmm), first);
  const Conversion t{chebyshev, legendre, false};
  Conversion t_with_parameters = t;
  t_with_parameters.source.alpha = 7;
  t_with_parameters.target.beta = -3;
  EXPECT_EQ(plan_for(t_with_parameters, 64, Method::direct), plan_for(t, 64, Method::direct));
  // n = 0: a plan that does nothing.
  const auto empty = plan_for(c, 0, Method::fmm);
  ASSERT_NE(empty, nullptr);
  double unused = 1;
  EXPECT_EQ(apply(*empty, 3, &unused, {0, 1}, &unused, {0, 1}), Outcome::done);
  fmm::clear_cache();
}

}  // namespace
}  // namespace kavo::families::test
