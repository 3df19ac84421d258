// Kernel plans (kernel.h): N's own kernel through the caller's factors gives N's product, another
// power-law kernel its dense product, the bits do not depend on the batch, the layouts or the
// workers or the target, the factors are asked for values only where kernel.h says, and the plan
// cache keeps the callers' objects beside plan_for's plans (in a process made by fork:
// fork_test.cpp).
#include <cmath>
#include <cstring>
#include <thread>

#include "kavo/fmm/kernel.h"
#include "kavo/fmm/plan.h"
#include "kavo/target/target.h"
#include "reference.h"

namespace kavo::fmm::test::kernels {
namespace {

// Gamma(z + a) / Gamma(z + b) in long double (a, b > 0), from ln R = delta ln w + sum_j L_j(delta)
// w^(-2j) with delta = a - b, w = z + (a + b - 1) / 2 (DLMF 5.11.8, the odd terms cancelling):
// three terms leave about 1e-19 for w >= 100 and |delta| <= 2; below, R(z) = R(z + 1) (z + b) /
// (z + a). (A ratio of tgammal loses up to 1e-16 near z = 1000.)
long double ratio(long double z, long double a, long double b) {
  long double step = 1;
  for (; z + (a + b - 1) / 2 < 100; z += 1) step *= (z + b) / (z + a);
  const long double d = a - b, w = z + (a + b - 1) / 2, u = 1 / (w * w), d2 = d * d;
  const long double common = -d * (d2 - 1);
  const long double series =
      u * (common / 24 + u * (common * (3 * d2 - 7) / 960 + u * common * (3 * d2 * d2 - 18 * d2 + 31) / 8064));
  return step * std::exp(d * std::log(w) + series);
}

// A product-form kernel G(k) H(m) of Gamma ratios, c_g Gamma(z + g_a) / Gamma(z + g_b) and
// c_h Gamma(z + h_a) / Gamma(z + h_b).
struct Ratios {
  long double g_scale, g_a, g_b, h_scale, h_a, h_b;
  long double g(long double z) const { return g_scale * ratio(z, g_a, g_b); }
  long double h(long double z) const { return h_scale * ratio(z, h_a, h_b); }
};

constexpr long double pi = 3.141592653589793238462643383279502884L;
// N: G = Lambda / pi, H = Lambda, Lambda(z) = Gamma(z + 1/2) / Gamma(z + 1).
const Ratios lambda{1 / pi, 0.5L, 1, 1, 0.5L, 1};
// G(z) = (2.3)_z / z! ~ z^1.3 / Gamma(2.3), H(z) = Gamma(z + 1/2) / Gamma(z + 1.8) ~ z^-1.3.
const Ratios power_law{1 / std::tgamma(2.3L), 2.3L, 1, 1, 0.5L, 1.8L};

void ratio_values(const void* context, int factor, const double* z, double* out, std::size_t count) noexcept {
  const Ratios& r = *static_cast<const Ratios*>(context);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(factor == 0 ? r.g(z[i]) : r.h(z[i]));
}

std::shared_ptr<const Plan> plan_of(std::uint32_t n, const Ratios& r) {
  return make_kernel_plan(n, Kernel{ratio_values, &r});
}

std::vector<double> apply_one(const Plan& plan, const std::vector<double>& x, const ParallelFor& parallel = {}) {
  std::vector<double> y(x.size(), std::nan(""));
  const BatchLayout contiguous{static_cast<std::ptrdiff_t>(x.size()), 1};
  EXPECT_TRUE(apply_kernel(plan, 1, x.data(), contiguous, y.data(), contiguous, parallel));
  return y;
}

// y_i = sum over j >= i of the same parity of G((j - i) / 2) H((i + j) / 2) x_j, in long double.
std::vector<Real> dense_product(const Ratios& r, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<Real> g(n / 2 + 1), h(n), y(n);
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = r.g(static_cast<Real>(k));
  for (std::size_t m = 0; m < n; ++m) h[m] = r.h(static_cast<Real>(m));
  for (std::size_t i = 0; i < n; ++i) {
    Real sum = 0;
    for (std::size_t j = i; j < n; j += 2) sum += g[(j - i) / 2] * h[(i + j) / 2] * static_cast<Real>(x[j]);
    y[i] = sum;
  }
  return y;
}

TEST(KernelPlan, CountsWithoutALevelAreTheCallers) {
  EXPECT_EQ(plan_of(exact_up_to, lambda), nullptr);
  EXPECT_EQ(make_kernel_plan(1000, Kernel{}), nullptr);
  const auto plan = plan_of(exact_up_to + 1, lambda);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan_count(*plan), exact_up_to + 1);
  EXPECT_FALSE(plan_is_exact(*plan));
}

// N's kernel, G = Lambda / pi and H = Lambda, gives N's product to rounding (N splits the same
// entries as w(k) w(m) in its near field).
TEST(KernelPlan, LambdaKernelGivesTheBuiltInN) {
  for (std::uint32_t n : {129u, 1000u, 4099u, 65536u}) {
    const auto plan = plan_of(n, lambda);
    ASSERT_NE(plan, nullptr);
    for (Inputs kind : {Inputs::symmetric, Inputs::positive}) {
      const std::vector<double> x = make_input(kind, n, n + 3);
      const std::vector<double> expected = run(Direction::dlt2dct, x);
      EXPECT_LE(normwise_error(apply_one(*plan, x), expected), 1.5e-15) << "n = " << n << ", " << name_of(kind);
    }
  }
}

// A kernel of another exponent against its dense product in long double.
TEST(KernelPlan, PowerLawKernelMatchesItsDenseProduct) {
  for (std::uint32_t n : {129u, 1025u, 4099u}) {
    const auto plan = plan_of(n, power_law);
    ASSERT_NE(plan, nullptr);
    for (Inputs kind : {Inputs::symmetric, Inputs::decaying}) {
      const std::vector<double> x = make_input(kind, n, 2 * n + 1);
      EXPECT_LE(normwise_error(apply_one(*plan, x), dense_product(power_law, x)), 1e-14)
          << "n = " << n << ", " << name_of(kind);
    }
  }
}

// Each vector of a batch, in every layout, batch size and number of workers, has the bits of the
// vector alone on one worker; apply takes a kernel plan as apply_kernel does, and apply_kernel a
// plan of plan_for as apply does (the exact kernels' plans too).
TEST(KernelPlan, BitsDoNotDependOnBatchLayoutOrWorkers) {
  struct Case {
    const char* name;
    std::shared_ptr<const Plan> plan;
  };
  const Case cases[] = {
      {"power law, n = 1025", plan_of(1025, power_law)},
      {"power law, n = 4099", plan_of(4099, power_law)},
      {"dlt2dct, n = 1025", plan_for(1025, Direction::dlt2dct)},
      {"dct2dlt, n = 2051", plan_for(2051, Direction::dct2dlt)},
      {"dct2dlt, n = 100", plan_for(100, Direction::dct2dlt)},
  };
  const ParallelFor workers[] = {{}, {on_threads, nullptr, 3}};
  for (const Case& c : cases) {
    ASSERT_NE(c.plan, nullptr) << c.name;
    const std::size_t n = plan_count(*c.plan);
    for (std::size_t count : {1u, 9u, 17u})
      for (const Layout& in_layout : layouts) {
        const Layout& out_layout = layouts[(&in_layout - layouts + count) % std::size(layouts)];
        Placed in = place(in_layout, n, count);
        std::vector<std::vector<double>> alone;
        for (std::size_t v = 0; v < count; ++v) {
          const std::vector<double> x = make_input(Inputs::symmetric, n, 7 * n + v);
          for (std::size_t j = 0; j < n; ++j) in.at(v, j) = x[j];
          std::vector<double> y(n);
          ASSERT_TRUE(apply(*c.plan, x.data(), y.data()));
          alone.push_back(y);
        }
        for (const ParallelFor& parallel : workers) {
          Placed out = place(out_layout, n, count);
          ASSERT_TRUE(apply_kernel(*c.plan, count, in.buffer.data() + in.origin, in.layout,
                                   out.buffer.data() + out.origin, out.layout, parallel));
          for (std::size_t v = 0; v < count; ++v) {
            std::vector<double> y(n);
            for (std::size_t j = 0; j < n; ++j) y[j] = out.at(v, j);
            EXPECT_TRUE(same_bits(y, alone[v]))
                << c.name << ", vector " << v << " of " << count << ", " << in_layout.name << " to " << out_layout.name
                << ", workers " << parallel.workers;
          }
        }
      }
  }
}

// Every target plans and applies a kernel plan to the bits of the lowest.
TEST(KernelPlan, EveryTargetGivesTheSameBits) {
  const std::vector<double> x = make_input(Inputs::symmetric, 2051, 9);
  std::vector<double> expected;
  for (target::Target t : target::all) {
    if (!target::supported(t)) continue;
    ASSERT_TRUE(target::force(t));
    const auto plan = plan_of(2051, power_law);
    ASSERT_NE(plan, nullptr);
    const std::vector<double> y = apply_one(*plan, x);
    if (expected.empty()) expected = y;
    else EXPECT_TRUE(same_bits(y, expected)) << step_target();
  }
  target::reset();
}

// The factors are asked for values only where kernel.h says: G at the integers below 2s and at
// reals in (s, 4h) with h <= n' / 8, H at the integers below n + 16 and at reals in (2s, n').
struct Recorder {
  double near_limit[2], far_low[2], far_high[2];
  std::size_t values = 0, outside = 0;
};

void recording_values(const void* context, int factor, const double* z, double* out, std::size_t count) noexcept {
  auto& r = *const_cast<Recorder*>(static_cast<const Recorder*>(context));
  r.values += count;
  for (std::size_t i = 0; i < count; ++i) {
    const bool near = z[i] >= 0 && z[i] == std::floor(z[i]) && z[i] < r.near_limit[factor];
    if (!near && !(z[i] > r.far_low[factor] && z[i] < r.far_high[factor])) ++r.outside;
  }
  ratio_values(&lambda, factor, z, out, count);
}

TEST(KernelPlan, FactorsAreSampledWhereTheHeaderSays) {
  for (std::uint32_t n : {129u, 1025u, 65536u}) {
    const detail::Geometry g = detail::geometry_for(n, detail::default_max_side);
    const double s = g.s, padded = 2.0 * static_cast<double>(g.half);
    Recorder r{{2 * s, n + 16.0}, {s, 2 * s}, {padded / 2, padded}};
    ASSERT_NE(make_kernel_plan(n, Kernel{recording_values, &r}), nullptr);
    EXPECT_EQ(r.outside, 0u) << "n = " << n;
    std::printf("  n = %u: %zu values of G and H (%.2f n)\n", n, r.values, static_cast<double>(r.values) / n);
  }
}

// ---------------------------------------------------------------------------------------------
// The cache of plan_for, holding the callers' objects too.

using SharedCache = CleanCache;

// An object of `bytes` bytes that counts how often it is made; `fail`: no memory.
struct Maker {
  std::size_t bytes = 1000;
  bool fail = false;
  mutable int made = 0;
};

Cached make_counted(const void* context) noexcept {
  const Maker& m = *static_cast<const Maker*>(context);
  if (m.fail) return {};
  ++m.made;
  return {std::make_shared<const int>(m.made), m.bytes};
}

Cached lookup(const std::string& key, const Maker& maker) {
  return cached(key.data(), key.size(), make_counted, &maker);
}

TEST_F(SharedCache, MakesAnObjectOnceAndFindsItAgain) {
  const Maker maker;
  const Cached first = lookup("kind A, 1", maker);
  ASSERT_NE(first.object, nullptr);
  EXPECT_EQ(first.bytes, maker.bytes);
  EXPECT_EQ(cache_bytes(), maker.bytes);
  const Cached again = lookup("kind A, 1", maker);
  EXPECT_EQ(again.object, first.object);
  EXPECT_EQ(maker.made, 1);
  // Another key, a prefix of it and a longer one are other objects.
  for (const std::string& key :
       {std::string("kind B, 1"), std::string("kind A, "), std::string("kind A, 11"), std::string("kind A, 1\0", 10)})
    EXPECT_NE(lookup(key, maker).object, first.object) << key;
  EXPECT_EQ(maker.made, 5);
  EXPECT_EQ(cache_bytes(), 5 * maker.bytes);
  // A make without memory caches nothing and is asked again next time.
  const Maker failing{1000, true};
  EXPECT_EQ(lookup("kind C", failing).object, nullptr);
  EXPECT_EQ(cache_bytes(), 5 * maker.bytes);
}

// Keys of a caller never meet plan_for's plans, whatever bytes they hold: here the count and
// direction in several encodings, each with and without a leading zero byte.
TEST_F(SharedCache, CallersKeysNeverMeetPlanForsPlans) {
  const std::uint32_t n = 1000;
  const auto plan = plan_for(n, Direction::dlt2dct);
  ASSERT_NE(plan, nullptr);
  const std::size_t made = plans_made();
  const std::uint64_t packed = (std::uint64_t{1} << 32) | n;
  const std::string count(reinterpret_cast<const char*>(&n), sizeof n);
  std::vector<std::string> keys = {std::string(reinterpret_cast<const char*>(&packed), sizeof packed), count + '\1',
                                   '\1' + count};
  for (std::size_t i = 0, count = keys.size(); i < count; ++i) keys.push_back(std::string(1, '\0') + keys[i]);
  const Maker maker;
  for (const std::string& key : keys) {
    const Cached found = lookup(key, maker);
    ASSERT_NE(found.object, nullptr);
    EXPECT_NE(found.object.get(), static_cast<const void*>(plan.get()));
  }
  EXPECT_EQ(maker.made, static_cast<int>(keys.size()));
  EXPECT_EQ(plan_for(n, Direction::dlt2dct), plan);
  EXPECT_EQ(plans_made(), made);
}

// One limit over both kinds: lowering it drops the least recently used, plans and objects alike.
TEST_F(SharedCache, ALowerLimitDropsTheLeastRecentlyUsedOfBothKinds) {
  const auto a = plan_for(2000, Direction::dlt2dct);
  ASSERT_NE(a, nullptr);
  const Maker x{plan_bytes(*a)}, y{plan_bytes(*a) / 2};
  ASSERT_NE(lookup("x", x).object, nullptr);
  const auto b = plan_for(3000, Direction::dct2dlt);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(lookup("y", y).object, nullptr);
  EXPECT_EQ(plan_for(2000, Direction::dlt2dct), a);  // now the most recent: a, y, b, x
  EXPECT_EQ(cache_bytes(), plan_bytes(*a) + x.bytes + plan_bytes(*b) + y.bytes);

  set_cache_limit(plan_bytes(*a) + y.bytes + plan_bytes(*b) / 2);
  EXPECT_EQ(cache_bytes(), plan_bytes(*a) + y.bytes);
  const std::size_t made = plans_made();
  EXPECT_EQ(plan_for(2000, Direction::dlt2dct), a);
  lookup("y", y);
  EXPECT_EQ(y.made, 1);
  EXPECT_EQ(plans_made(), made);
  EXPECT_NE(plan_for(3000, Direction::dct2dlt), b);  // dropped: made anew
  EXPECT_EQ(plans_made(), made + 1);
  lookup("x", x);
  EXPECT_EQ(x.made, 2);
  EXPECT_LE(cache_bytes(), cache_limit());

  ASSERT_GT(cache_bytes(), 0u);
  clear_cache();
  EXPECT_EQ(cache_bytes(), 0u);
}

}  // namespace
}  // namespace kavo::fmm::test::kernels
