// The kernels against arithmetic done without the floating-point unit: the prescribed rounding
// sequence replayed in soft float, and the matrix entries in exact fractions.
#include <set>
#include <utility>

#include "support.h"

namespace kavo::test {
namespace {

double d(std::uint64_t k) { return static_cast<double>(k); }

// The recurrence of one kernel, every operation rounded by soft float.
struct Recurrence {
  double row0_start;
  double (*row0)(double r, std::uint64_t j);                    // R for column j from column j - 2
  double (*diagonal)(double l, std::uint64_t i);                // L of row i from row i - 1
  double (*entry)(double e, std::uint64_t i, std::uint64_t j);  // E(i, j) from E(i, j - 2)
};

using namespace soft;

const Recurrence dct2dlt_steps{
    2.0,
    [](double r, std::uint64_t j) { return mul(r, sub(1.0, div(4.0, add(d(j), 1.0)))); },
    [](double l, std::uint64_t i) { return div(l, sub(1.0, div(0.5, d(i)))); },
    [](double e, std::uint64_t i, std::uint64_t j) {
      const double alpha = sub(1.0, div(3.0, add(d(i + j), 1.0)));
      const double beta = add(div(2.0, sub(d(j), 2.0)), 1.0);
      const double gamma = sub(1.0, div(3.0, d(j - i)));
      return mul(e, mul(mul(alpha, beta), gamma));
    },
};

const Recurrence dlt2dct_steps{
    1.0,
    [](double r, std::uint64_t j) {
      const double f = sub(1.0, div(1.0, d(j)));
      return mul(r, mul(f, f));
    },
    [](double l, std::uint64_t i) { return mul(l, sub(1.0, div(0.5, d(i)))); },
    [](double e, std::uint64_t i, std::uint64_t j) {
      return mul(e, mul(sub(1.0, div(1.0, d(j - i))), sub(1.0, div(1.0, d(i + j)))));
    },
};

const Recurrence& steps_of(Kind kind) { return kind == Kind::dct2dlt ? dct2dlt_steps : dlt2dct_steps; }

// Column by column: column j starts row j's sum with its diagonal product and adds its term to
// every row above it of the same parity, so each row still sums in ascending column order.
std::vector<double> replay(const Recurrence& steps, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> sum(n), factor(n);
  double l = 1.0;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = j % 2; i < j; i += 2) {
      factor[i] = i == 0 ? steps.row0(factor[0], j) : steps.entry(factor[i], i, j);
      sum[i] = add(mul(factor[i], x[j]), sum[i]);
    }
    if (j == 0) {
      factor[0] = steps.row0_start;
      sum[0] = x[0];
    } else {
      l = steps.diagonal(l, j);
      factor[j] = l;
      sum[j] = mul(l, x[j]);
    }
  }
  return sum;
}

class KernelSteps : public EveryTarget {};

TEST_P(KernelSteps, SoftFloatReplayGivesTheSameBits) {
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 100; ++n) counts.push_back(n);
  for (std::size_t n : {127, 128, 129, 255, 256, 257, 300}) counts.push_back(n);
  std::mt19937_64 rng(12345);
  for (std::size_t n : counts) {
    const std::vector<double> x = random_input(rng, n);
    for (const Direction& c : directions)
      EXPECT_TRUE(same_bits(run(c.kernel, x), replay(steps_of(c.kind), x)))
          << path_name(c, GetParam()) << ", n = " << n;
  }
}

// w(m) = binom(2m, m) / 4^m = (1 * 3 * ... * (2m - 1)) / (2 * 4 * ... * 2m)
Rational w(std::int64_t m) {
  Rational r{1, 1};
  for (std::int64_t k = 1; k <= m; ++k) r = r * Rational::make(2 * k - 1, 2 * k);
  return r;
}

Rational exact_entry(Kind kind, std::int64_t i, std::int64_t j) {
  if (j < i || (j - i) % 2 != 0) return {0, 1};
  if (kind == Kind::dlt2dct) return w((j - i) / 2) * w((j + i) / 2);
  if (i == 0 && j == 0) return {1, 1};
  return Rational::make(2 * j * (2 * i + 1), (i + j) * (i + j + 1) * (1 + i - j)) * w((j - i) / 2) / w((j + i) / 2);
}

constexpr std::int64_t exact_count = 16;

TEST(ExactEntries, MatricesAreInverses) {
  for (std::int64_t i = 0; i < exact_count; ++i)
    for (std::int64_t j = 0; j < exact_count; ++j) {
      Rational dn{0, 1}, nd{0, 1};
      for (std::int64_t k = 0; k < exact_count; ++k) {
        dn = dn + exact_entry(Kind::dct2dlt, i, k) * exact_entry(Kind::dlt2dct, k, j);
        nd = nd + exact_entry(Kind::dlt2dct, i, k) * exact_entry(Kind::dct2dlt, k, j);
      }
      const Rational delta{i == j ? 1 : 0, 1};
      EXPECT_EQ(dn, delta) << "(D N)(" << i << ", " << j << ")";
      EXPECT_EQ(nd, delta) << "(N D)(" << i << ", " << j << ")";
    }
}

// Units in the last place between two finite doubles of the same sign.
std::uint64_t ulps(double a, double b) {
  const std::uint64_t x = bits_of(a), y = bits_of(b);
  return x > y ? x - y : y - x;
}

// The columns of the float64 matrices (images of unit vectors) against the exact entries: off the
// pattern they are +0.0, elsewhere within a few rounding errors per recurrence step, and at n = 8
// they differ from the nearest float64 exactly where the recurrence's roundings show.
TEST_P(KernelSteps, UnitVectorsGiveTheExactEntriesUpToRounding) {
  const std::set<std::pair<int, int>> off_at_8[2] = {
      {{0, 2}, {0, 4}, {1, 3}, {3, 3}, {0, 6}, {4, 6}, {3, 7}, {5, 7}},  // dct2dlt
      {{0, 6}, {1, 7}},                                                  // dlt2dct
  };
  for (const Direction& c : directions)
    for (std::int64_t n : {std::int64_t{8}, exact_count}) {
      for (std::int64_t j = 0; j < n; ++j) {
        std::vector<double> unit(n, 0.0);
        unit[j] = 1.0;
        const std::vector<double> column = run(c.kernel, unit);
        for (std::int64_t i = 0; i < n; ++i) {
          const Rational exact = exact_entry(c.kind, i, j);
          SCOPED_TRACE(testing::Message()
                       << path_name(c, GetParam()) << ", n = " << n << ", entry (" << i << ", " << j << ")");
          if (exact.p == 0) {
            EXPECT_EQ(bits_of(column[i]), bits_of(0.0));
            continue;
          }
          const std::uint64_t off = ulps(column[i], exact.nearest());
          EXPECT_LE(off, 4 * static_cast<std::uint64_t>(j)) << describe(column[i]);
          if (n == 8) {
            EXPECT_EQ(off != 0, off_at_8[c.kind == Kind::dlt2dct].contains({int(i), int(j)}))
                << describe(column[i]) << " against nearest " << describe(exact.nearest());
          }
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, KernelSteps, testing::ValuesIn(target::all), target_name);

}  // namespace
}  // namespace kavo::test
