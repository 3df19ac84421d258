// Making a plan: the partition, the near-field tables, the sample-point tables and the squares'
// expansions. Planning costs 2.3 to 2.9 applies (bench/fmm_bench.cpp, AVX-512, n = 4096 to 2^20);
// most of it is the 171 evaluations of Lambda and the two 18-point DCTs per square, done eight
// squares at a time, and at large n the first touch of the plan's memory. A kernel plan
// (kernel.h) is N's with the caller's G and H in place of Lambda: its near-field tables and its
// samples, at the same arguments.
#include "kavo/fmm/plan.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kavo/fmm/kernel.h"
#include "kavo/fmm/shift.h"
#include "kavo/fmm/target.h"

namespace kavo::fmm::detail {
namespace {

// The counts without a level are the ones fmm.h promises the exact kernels' bits for.
static_assert(geometry_for(exact_up_to, largest_max_side).levels == 0 &&
              geometry_for(exact_up_to + 1, default_max_side).levels > 0);

constexpr double sqrt_pi = 1.772453850905516027298167483341145183;

// w(m) = binom(2m, m) / 4^m for m < 15, exact: the numerator has at most 26 bits.
constexpr double w_exact(u64 m) noexcept {
  u64 binom = 1;
  for (u64 k = 1; k <= m; ++k) binom = binom * (m + k) / k;
  return static_cast<double>(binom) / static_cast<double>(u64{1} << (2 * m));
}

// Doubles from `at`, rounded up to whole vectors, so that every table starts a vector.
u64 take(u64& at, u64 count) noexcept {
  const u64 start = at;
  at += (count + lanes - 1) / lanes * lanes;
  return start;
}

struct Layout {
  u64 hat, by_point[2], by_term[2], diff, diff_rev, sum, diagonal, total;
};

Layout layout_of(const Geometry& g, Direction direction, const KeptTerms& kept) noexcept {
  Layout l{};
  u64 at = 0;
  l.hat = take(at, square_count(g.levels) * kept.start[terms] + lanes);
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    l.by_point[sigma] = take(at, u64{g.s} * padded_terms);
    l.by_term[sigma] = take(at, u64{terms} * g.s8);
  }
  l.diff = take(at, 2 * u64{g.s} + lanes);
  l.diff_rev = take(at, 2 * u64{g.s} + lanes);
  l.sum = take(at, u64{g.n} + 2 * lanes);
  l.diagonal = direction == Direction::dct2dlt ? take(at, g.n) : at;
  l.total = at;
  return l;
}

// The DCT-II matrix (2/M) / e_k cos(k pi (r + 1/2) / M), e_0 = 2, e_k = 1, and the points
// cos((r + 1/2) pi / M).
struct Cosines {
  double matrix[square_doubles];
  double nodes[terms];
};

// One table per thread: a static's guard could be found held for good by a process made by fork
// (support/per_process.h), a thread's own copy needs none.
const Cosines& cosines() noexcept {
  static thread_local const Cosines table = [] {
    Cosines c{};
    const double pi = 3.141592653589793238462643383279502884;
    for (unsigned k = 0; k < terms; ++k)
      for (unsigned r = 0; r < terms; ++r) {
        const double scale = (k == 0 ? 1.0 : 2.0) / terms;
        c.matrix[k * terms + r] = scale * std::cos(pi * k * (r + 0.5) / terms);
      }
    for (unsigned r = 0; r < terms; ++r) c.nodes[r] = std::cos(pi * (r + 0.5) / terms);
    return c;
  }();
  return table;
}

// T_l(-1 + (2 mu + sigma) / s) by the three-term recurrence, in both layouts.
void fill_points(const Geometry& g, double* storage, const Layout& l) noexcept {
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    double* by_point = storage + l.by_point[sigma];
    double* by_term = storage + l.by_term[sigma];
    for (u64 mu = 0; mu < g.s; ++mu) {
      const double x = -1.0 + static_cast<double>(2 * mu + sigma) / g.s;
      double t[terms];
      t[0] = 1.0;
      t[1] = x;
      for (unsigned k = 2; k < terms; ++k) t[k] = 2.0 * x * t[k - 1] - t[k - 2];
      for (unsigned k = 0; k < terms; ++k) {
        by_point[mu * padded_terms + k] = t[k];
        by_term[k * g.s8 + mu] = t[k];
      }
    }
  }
}

// Near field: entry (i, j) = diff[(j - i)/2] * sum[(i + j)/2] (times the diagonal scalings for D).
// N: diff = sum = w. D: diff[k] = Lambda(k - 1) / (2k), sum[m] = Lambda(m - 1/2) / (2m + 1), and
// the diagonal 1 / w(i). Below the series (m < 15) w is exact, Lambda(m) = sqrt(pi) w(m) and
// Lambda(m - 1/2) = 1 / (m Lambda(m)).
void fill_near(const Steps& steps, const Geometry& g, Direction direction, double* storage, const Layout& l) noexcept {
  constexpr u64 series_from_m = 15;  // Lambda(m - 1/2) needs m - 1/2 >= 14
  const u64 side = 2 * u64{g.s};
  double* diff = storage + l.diff;
  double* diff_rev = storage + l.diff_rev;
  double* sum = storage + l.sum;
  const u64 sums = u64{g.n} + 2 * lanes;
  double w[2 * largest_max_side];  // w(d) for d < side
  for (u64 d = 0; d < std::min(side, series_from_m); ++d) w[d] = w_exact(d);
  steps.series(series_w, series_from_m, side, w + series_from_m);
  for (u64 d = 0; d < side + lanes; ++d) {
    double v = 0.0;
    if (d < side) {
      if (direction == Direction::dlt2dct) v = w[d];
      else if (d > 0) v = sqrt_pi * w[d - 1] / static_cast<double>(2 * d);
    }
    diff[d] = v;
  }
  for (u64 i = 0; i < side + lanes; ++i) diff_rev[i] = i < side ? diff[side - 1 - i] : 0.0;
  const u64 split = std::min(sums, series_from_m);
  if (direction == Direction::dlt2dct) {
    for (u64 m = 0; m < split; ++m) sum[m] = w_exact(m);
    steps.series(series_w, split, sums, sum + split);
    return;
  }
  sum[0] = 0.0;
  for (u64 m = 1; m < split; ++m)
    sum[m] = 1.0 / (static_cast<double>(m) * (sqrt_pi * w_exact(m))) / static_cast<double>(2 * m + 1);
  steps.series(series_half_over, split, sums, sum + split);
  double* diagonal = storage + l.diagonal;
  const u64 dsplit = std::min<u64>(g.n, series_from_m);
  for (u64 i = 0; i < dsplit; ++i) diagonal[i] = 1.0 / w_exact(i);
  steps.series(series_inverse_w, dsplit, g.n, diagonal + dsplit);
}

// A kernel plan's near field: diff[k] = G(k) for k < 2s, sum[m] = H(m) for m < n + 16, each
// factor asked for its values in whole runs of arguments.
void fill_kernel_near(const Kernel& kernel, const Geometry& g, double* storage, const Layout& l) noexcept {
  const u64 side = 2 * u64{g.s};
  double* diff = storage + l.diff;
  double* diff_rev = storage + l.diff_rev;
  constexpr u64 run = 512;
  double z[run];
  const auto values = [&](int factor, u64 count, double* out) {
    for (u64 from = 0; from < count; from += run) {
      const u64 part = std::min(run, count - from);
      for (u64 i = 0; i < part; ++i) z[i] = static_cast<double>(from + i);
      kernel_values(kernel, factor, z, out + from, part);
    }
  };
  values(0, side, diff);
  std::fill_n(diff + side, lanes, 0.0);
  for (u64 i = 0; i < side + lanes; ++i) diff_rev[i] = i < side ? diff[side - 1 - i] : 0.0;
  values(1, u64{g.n} + 2 * lanes, storage + l.sum);
}

// A plan for D or N, or with `kernel` for its product (kernel.h).
std::shared_ptr<const Plan> make_any(std::uint32_t n, Direction direction, std::uint32_t max_side,
                                     const Kernel* kernel) noexcept {
  try {
    auto plan = std::make_shared<Plan>();
    plan->n = n;
    plan->direction = direction;
    plan->kernel = kernel != nullptr;
    PlanData& data = plan->data;
    data.g = geometry_for(n, std::clamp(max_side, default_max_side, largest_max_side));
    data.direction = direction == Direction::dct2dlt ? 0 : 1;
    plan->bytes = sizeof(Plan);
    if (data.g.levels == 0) return plan;

    data.whole_squares = kernel != nullptr;
    data.kept = data.whole_squares ? &whole_kept : &lambda_kept;
    const Layout l = layout_of(data.g, direction, *data.kept);
    plan->storage = support::Doubles(l.total);
    if (!plan->storage) return nullptr;
    plan->bytes += l.total * sizeof(double);
    double* storage = plan->storage.get();
    data.hat = storage + l.hat;
    for (unsigned sigma = 0; sigma < 2; ++sigma) {
      data.by_point[sigma] = storage + l.by_point[sigma];
      data.by_term[sigma] = storage + l.by_term[sigma];
    }
    data.diff = storage + l.diff;
    data.diff_rev = storage + l.diff_rev;
    data.sum = storage + l.sum;
    data.diagonal = direction == Direction::dct2dlt ? storage + l.diagonal : nullptr;

    // Padding lanes: zero, so that no table holds an unset value.
    for (unsigned sigma = 0; sigma < 2; ++sigma) {
      std::fill_n(storage + l.by_point[sigma], u64{data.g.s} * padded_terms, 0.0);
      std::fill_n(storage + l.by_term[sigma], u64{terms} * data.g.s8, 0.0);
    }
    std::fill_n(storage + l.hat + square_count(data.g.levels) * data.kept->start[terms], lanes, 0.0);

    const Steps& steps = detail::steps();
    fill_points(data.g, storage, l);
    if (kernel != nullptr) fill_kernel_near(*kernel, data.g, storage, l);
    else fill_near(steps, data.g, direction, storage, l);
    PlanData sampled = data;  // the plan keeps no pointer to the kernel
    sampled.kernel = kernel;
    const Cosines& c = cosines();
    std::vector<double> g_factors(2 * u64{data.g.levels} * square_doubles);
    steps.g_factors(sampled, c.nodes, g_factors.data());
    steps.squares(sampled, storage + l.hat, c.matrix, c.nodes, g_factors.data());
    return plan;
  } catch (...) {  // std::bad_alloc from make_shared or the vector
    return nullptr;
  }
}

}  // namespace

void kernel_values(const Kernel& kernel, int factor, const double* z, double* out, u64 count) noexcept {
  kernel.values(kernel.context, factor, z, out, count);
}

std::shared_ptr<const Plan> make_plan_with(std::uint32_t n, Direction direction, std::uint32_t max_side) noexcept {
  return make_any(n, direction, max_side, nullptr);
}

}  // namespace kavo::fmm::detail

namespace kavo::fmm {

std::shared_ptr<const Plan> make_plan(std::uint32_t n, Direction direction) noexcept {
  return detail::make_plan_with(n, direction, detail::default_max_side);
}

std::shared_ptr<const Plan> make_kernel_plan(std::uint32_t n, const Kernel& kernel) noexcept {
  if (n <= exact_up_to || kernel.values == nullptr) return nullptr;
  return detail::make_any(n, Direction::dlt2dct, detail::default_max_side, &kernel);
}

std::uint32_t plan_count(const Plan& plan) noexcept { return plan.n; }
Direction plan_direction(const Plan& plan) noexcept { return plan.direction; }
std::size_t plan_bytes(const Plan& plan) noexcept { return plan.bytes; }
bool plan_is_exact(const Plan& plan) noexcept { return plan.data.g.levels == 0; }

}  // namespace kavo::fmm
