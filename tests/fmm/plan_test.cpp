// Plans: the partition, the tables of Lambda, the memory a plan holds, the cache and its bound,
// and what happens when memory runs out.
#include <atomic>
#include <cstdio>
#include <thread>

#include "kavo/fmm/plan.h"
#include "kavo/fmm/target.h"
#include "kavo/target/target.h"
#include "reference.h"

namespace kavo::fmm::test {
namespace {

using detail::geometry_for;

TEST(Plan, PartitionOfTheCount) {
  struct Case {
    std::uint32_t n, levels, s;
    std::uint64_t padded;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {128, 0, 0, 0},
      {129, 1, 17, 136},
      {256, 1, 32, 256},
      {448, 1, 56, 448},
      {449, 2, 29, 464},
      {1000, 3, 32, 1024},
      {1024, 3, 32, 1024},
      {1025, 3, 33, 1056},
      {1792, 3, 56, 1792},
      {1793, 4, 29, 1856},
      {65536, 9, 32, 65536},
      {4294967295u, 25, 32, 4294967296},
  };
  for (const Case& c : cases) {
    const detail::Geometry g = geometry_for(c.n, detail::default_max_side);
    EXPECT_EQ(g.levels, c.levels) << c.n;
    EXPECT_EQ(g.s, c.s) << c.n;
    EXPECT_EQ(2 * g.half, c.padded) << c.n;
  }
}

// The near-field tables of every target within 3 ulp of w(m), 1 / w(m) and
// Lambda(m - 1/2) / (2m + 1) = 1 / (m (2m + 1) sqrt(pi) w(m)), from w in binary128.
TEST(Plan, SeriesOfLambdaOnEveryTarget) {
  const std::vector<Quad> w = w_table<Quad>(3000);
  const Quad sqrt_pi = quad_sqrt_pi();
  // Where the series starts, around the size of the first levels, and far out (w by its
  // asymptotic expansion there: w(m) = (pi m)^-1/2 (1 - 1/(8m) + 1/(128 m^2) + 5/(1024 m^3))).
  const std::uint64_t starts[] = {15, 1000, 2990, 1000000, 4294967000};
  int targets = 0;
  for (target::Target t : target::all) {
    if (!target::supported(t)) continue;
    ++targets;
    for (std::uint64_t start : starts)
      for (int kind : {detail::series_w, detail::series_inverse_w, detail::series_half_over}) {
        const std::uint64_t count = 9;
        std::vector<double> out(count);
        ASSERT_TRUE(target::force(t));
        detail::steps().series(kind, start, start + count, out.data());
        for (std::uint64_t m = start; m < start + count; ++m) {
          Quad wm;
          if (m < w.size()) {
            wm = w[m];
          } else {
            const Quad x = static_cast<Quad>(m);
            const Quad pi = sqrt_pi * sqrt_pi;
            wm = (1 - 1 / (8 * x) + 1 / (128 * x * x) + 5 / (1024 * x * x * x)) / quad_sqrt(pi * x);
          }
          const Quad exact = kind == detail::series_w ? wm
                             : kind == detail::series_inverse_w
                                 ? 1 / wm
                                 : 1 / (static_cast<Quad>(m) * static_cast<Quad>(2 * m + 1) * sqrt_pi * wm);
          const double ulp = std::nextafter(static_cast<double>(exact), HUGE_VAL) - static_cast<double>(exact);
          EXPECT_LE(static_cast<double>(quad_abs(static_cast<Quad>(out[m - start]) - exact)), 3 * ulp)
              << step_target() << " kind " << kind << " m = " << m;
        }
      }
  }
  target::reset();
  EXPECT_GT(targets, 0);
}

// The squares (3 per block, 258 doubles each: 12.1 n for s = 32, at most 13.8 n) and one table
// of n (two for D). Printed for the record; from a few hundred on, at most 16 n.
TEST(Plan, MemoryStaysWithinSixteenDoublesPerCoefficient) {
  for (std::uint32_t n : {449u, 1025u, 1793u, 4096u, 65536u, 1000000u})
    for (Direction direction : {Direction::dct2dlt, Direction::dlt2dct}) {
      const auto plan = make_plan(n, direction);
      ASSERT_NE(plan, nullptr);
      const double per_n = static_cast<double>(plan_bytes(*plan)) / sizeof(double) / n;
      std::printf("  n = %7u  %s  plan %.2f doubles per coefficient\n", n, name_of(direction), per_n);
      EXPECT_LE(per_n, 16.0) << n;
    }
}

// A plan far larger than the memory is refused, and so is the call that needs it.
TEST(Plan, CountsBeyondTheMemoryGiveNoPlan) {
  const std::uint32_t n = 4294967295u;
  if (detail::physical_memory() == 0 || detail::physical_memory() / sizeof(double) > 20.0 * n)
    GTEST_SKIP() << "this machine could hold the plan";
  EXPECT_EQ(make_plan(n, Direction::dct2dlt), nullptr);
  EXPECT_EQ(plan_for(n, Direction::dlt2dct), nullptr);
  EXPECT_FALSE(dct2dlt(n, nullptr, nullptr));
}

using Cache = CleanCache;

TEST_F(Cache, KeepsPlansAndDropsTheLeastRecentlyUsed) {
  EXPECT_EQ(cache_limit(), default_cache_limit);
  const auto a = plan_for(4096, Direction::dct2dlt);
  const auto b = plan_for(4096, Direction::dlt2dct);
  const auto c = plan_for(8192, Direction::dct2dlt);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(plan_for(4096, Direction::dct2dlt), a);  // found again, and now the most recent
  EXPECT_NE(a, b);
  EXPECT_EQ(cache_bytes(), plan_bytes(*a) + plan_bytes(*b) + plan_bytes(*c));

  // Room for c and one more of a's size: b, the least recently used, goes first.
  set_cache_limit(plan_bytes(*a) + plan_bytes(*c));
  EXPECT_EQ(cache_bytes(), plan_bytes(*a) + plan_bytes(*c));
  EXPECT_EQ(plan_for(8192, Direction::dct2dlt), c);
  EXPECT_EQ(plan_for(4096, Direction::dct2dlt), a);
  EXPECT_NE(plan_for(4096, Direction::dlt2dct), b);  // made anew
  EXPECT_LE(cache_bytes(), cache_limit());

  // A plan larger than the limit is kept alone while it is the most recently used: lowering the
  // limit below it keeps it, a plan asked for later takes its place, and a limit of 0 keeps none.
  EXPECT_EQ(plan_for(4096, Direction::dct2dlt), a);
  set_cache_limit(plan_bytes(*a) / 2);
  EXPECT_EQ(cache_bytes(), plan_bytes(*a));
  EXPECT_EQ(plan_for(4096, Direction::dct2dlt), a);
  const std::size_t made = plans_made();
  const auto d = plan_for(2048, Direction::dct2dlt);
  EXPECT_EQ(plans_made(), made + 1);
  EXPECT_EQ(cache_bytes(), plan_bytes(*d));
  EXPECT_EQ(plan_for(2048, Direction::dct2dlt), d);
  EXPECT_EQ(plans_made(), made + 1);
  set_cache_limit(0);
  EXPECT_EQ(cache_bytes(), 0u);
  EXPECT_NE(plan_for(2048, Direction::dct2dlt), d);
  EXPECT_EQ(cache_bytes(), 0u);
  EXPECT_EQ(plans_made(), made + 2);
}

// Threads that ask for plans at once all get working plans, and the cache stays within its bound.
TEST_F(Cache, IsSafeToUseFromManyThreads) {
  const auto small = make_plan(2048, Direction::dct2dlt);
  set_cache_limit(3 * plan_bytes(*small));
  const std::vector<double> x = make_input(Inputs::symmetric, 3000, 1);
  std::vector<std::vector<double>> expected;
  for (std::uint32_t n = 1000; n < 3000; n += 500) {
    const std::vector<double> head(x.begin(), x.begin() + n);
    expected.push_back(run(Direction::dct2dlt, head));
  }
  std::atomic<int> ready{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      for (int round = 0; round < 40; ++round) {
        const std::size_t k = static_cast<std::size_t>(t + round) % expected.size();
        const std::uint32_t n = 1000 + 500 * static_cast<std::uint32_t>(k);
        std::vector<double> y(n);
        if (!dct2dlt(n, x.data(), y.data()) || !same_bits(y, expected[k])) wrong.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache_bytes(), cache_limit());
}

}  // namespace
}  // namespace kavo::fmm::test
