// What must hold bit for bit: a vector's result alone or in any batch and layout, under any
// split of the work and any order of the tasks, on every instruction set; the exact kernels'
// bits where there is no level; and rows that never see a column they do not depend on.
#include <algorithm>
#include <thread>

#include "kavo/fmm/plan.h"
#include "kavo/kernels/kernels.h"
#include "kavo/target/target.h"
#include "reference.h"

namespace kavo::fmm::test {
namespace {

// Every way of splitting gives the bits of one task on the calling thread.
TEST(Determinism, ResultDoesNotDependOnTheSplitOrTheOrderOfTasks) {
  const ParallelFor splits[] = {
      {nullptr, nullptr, 2},     {nullptr, nullptr, 3},    {nullptr, nullptr, 64},   {in_reverse, nullptr, 4},
      {in_reverse, nullptr, 16}, {on_threads, nullptr, 2}, {on_threads, nullptr, 4}, {on_threads, nullptr, 1000},
  };
  for (std::uint32_t n : {1025u, 16385u})
    for (Direction direction : both) {
      const std::vector<double> x = make_input(Inputs::symmetric, n, 11);
      const std::vector<double> alone = run(direction, x);
      for (const ParallelFor& split : splits)
        EXPECT_TRUE(same_bits(run(direction, x, split), alone))
            << name_of(direction) << " n = " << n << ", workers " << split.workers;
    }
}

// Each vector of a batch, in every layout and batch size, has the bits it has alone.
TEST(Determinism, BatchEqualsSingleVectors) {
  for (std::uint32_t n : {100u, 129u, 1025u, 4099u})
    for (Direction direction : both) {
      const auto plan = plan_for(n, direction);
      ASSERT_NE(plan, nullptr);
      for (std::size_t count : {1u, 7u, 8u, 16u, 17u, 25u})
        for (const Layout& in_layout : layouts) {
          const Layout& out_layout = layouts[(&in_layout - layouts + count) % std::size(layouts)];
          Placed in = place(in_layout, n, count), out = place(out_layout, n, count);
          std::vector<std::vector<double>> alone;
          for (std::size_t v = 0; v < count; ++v) {
            const std::vector<double> x = make_input(Inputs::symmetric, n, 100 * n + v);
            for (std::size_t j = 0; j < n; ++j) in.at(v, j) = x[j];
            alone.push_back(run(direction, x));
          }
          const std::vector<double> before = in.buffer;
          ASSERT_TRUE(apply_batch(*plan, count, in.buffer.data() + in.origin, in.layout, out.buffer.data() + out.origin,
                                  out.layout));
          EXPECT_TRUE(same_bits(in.buffer, before)) << "the input was written";
          for (std::size_t v = 0; v < count; ++v) {
            std::vector<double> y(n);
            for (std::size_t j = 0; j < n; ++j) y[j] = out.at(v, j);
            EXPECT_TRUE(same_bits(y, alone[v])) << name_of(direction) << " n = " << n << ", vector " << v << " of "
                                                << count << ", " << in_layout.name << " to " << out_layout.name;
          }
        }
    }
}

// Every target gives the bits of the lowest, planning included (under the reference target the
// steps are the portable ones).
TEST(Determinism, EveryTargetGivesTheSameBits) {
  std::vector<std::vector<double>> expected;
  for (target::Target t : target::all) {
    if (!target::supported(t)) {
      std::printf("  %s: not supported here, skipped\n", target::name(t));
      continue;
    }
    ASSERT_TRUE(target::force(t));
    std::size_t k = 0;
    for (std::uint32_t n : {129u, 2051u})
      for (Direction direction : both) {
        const auto plan = make_plan(n, direction);
        ASSERT_NE(plan, nullptr);
        const std::vector<double> x = make_input(Inputs::symmetric, n, 5);
        std::vector<double> y(n);
        ASSERT_TRUE(apply(*plan, x.data(), y.data()));
        // A whole tile and one more vector.
        constexpr std::size_t count = 17;
        std::vector<double> batch(count * n), ys(count * n);
        for (std::size_t v = 0; v < count; ++v)
          for (std::size_t j = 0; j < n; ++j) batch[v * n + j] = x[(j + v) % n];
        const BatchLayout rows{static_cast<std::ptrdiff_t>(n), 1};
        ASSERT_TRUE(apply_batch(*plan, count, batch.data(), rows, ys.data(), rows));
        y.insert(y.end(), ys.begin(), ys.end());
        if (t == target::all[0]) expected.push_back(y);
        else EXPECT_TRUE(same_bits(y, expected[k])) << step_target() << " " << name_of(direction) << " n = " << n;
        ++k;
      }
  }
  target::reset();
  if (expected.empty()) GTEST_SKIP() << "no target";
}

// Without a level (n <= 128) the exact kernels run: their bits, one vector or a batch.
TEST(Determinism, SmallCountsGiveTheExactKernelsBits) {
  for (std::uint32_t n = 0; n <= 129; ++n)
    for (Direction direction : both) {
      const auto plan = plan_for(n, direction);
      ASSERT_NE(plan, nullptr);
      EXPECT_EQ(plan_is_exact(*plan), n <= 128) << n;
      if (n > 128) continue;
      const auto kernel = direction == Direction::dct2dlt ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel;
      const std::vector<double> x = make_input(Inputs::symmetric, n, n);
      std::vector<double> expected(n);
      kernel(n, x.data(), expected.data());
      EXPECT_TRUE(same_bits(run(direction, x), expected)) << name_of(direction) << " n = " << n;
      // Three vectors as the columns of an (n, 3) array.
      std::vector<double> in(3 * n), out(3 * n);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t v = 0; v < 3; ++v) in[3 * j + v] = x[j];
      ASSERT_TRUE(apply_batch(*plan, 3, in.data(), {1, 3}, out.data(), {1, 3}));
      for (std::size_t v = 0; v < 3; ++v) {
        std::vector<double> y(n);
        for (std::size_t j = 0; j < n; ++j) y[j] = out[3 * j + v];
        EXPECT_TRUE(same_bits(y, expected)) << name_of(direction) << " n = " << n << ", vector " << v;
      }
    }
}

// Output i depends only on the inputs j >= i of its parity: changing input j, even to infinity
// or NaN, leaves every other output of the other parity and every output i > j as it was.
TEST(Determinism, RowsSeeOnlyTheColumnsTheyDependOn) {
  const std::uint32_t n = 1025;
  const std::uint32_t s = detail::geometry_for(n, detail::default_max_side).s;
  for (Direction direction : both) {
    const std::vector<double> x = make_input(Inputs::symmetric, n, 9);
    const std::vector<double> y = run(direction, x);
    for (std::uint32_t j : {2 * s, 4 * s - 1, 4 * s, n / 2, n - 2})
      for (double value : {0.0, 1e300, HUGE_VAL, std::nan("")}) {
        std::vector<double> changed = x;
        changed[j] = value;
        const std::vector<double> z = run(direction, changed);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i % 2 == j % 2 && i <= j) continue;
          ASSERT_EQ(bits_of(z[i]), bits_of(y[i]))
              << name_of(direction) << ": input " << j << " = " << value << " changed output " << i;
        }
      }
  }
}

}  // namespace
}  // namespace kavo::fmm::test
