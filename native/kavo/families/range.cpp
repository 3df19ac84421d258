// Inputs outside the multipole method's range: scaling and the reach of infinities and NaNs
// (range.h).
#include "kavo/families/range.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavo::families::detail {
namespace {

// Bounds the exponent of largest input times peak on both sides; doubles reach about 2^1024 and
// 2^-1022, so over 120 powers of two remain for sums and for a peak that is only an estimate.
constexpr int ordinary_exponent = 900;

long long argument(const Argument& a, long long z) noexcept { return a.mul * z + a.add; }

double value(const Argument& a, long long z) noexcept {
  const long long u = argument(a, z);
  return u < 0 ? 0 : factor_at(a.f, static_cast<double>(u));
}

int sign(const Argument& a, long long z) noexcept {
  const long long u = argument(a, z);
  return u < 0 ? 0 : factor_sign(a.f, u);
}

// What an input reaching a row brings: +inf, -inf or NaN.
enum Bucket : unsigned char { plus, minus, nan, none };

// A zero entry gives NaN because 0 times infinity is NaN; otherwise signs multiply, so minus
// through a negative entry lands in plus.
Bucket bucket(int entry_sign, Bucket input) noexcept {
  if (input == nan || entry_sign == 0) return nan;
  return (input == plus) == (entry_sign > 0) ? plus : minus;
}

}  // namespace

// Samples a few arguments instead of scanning the tables. The clamp to 0 covers count 0, where
// rows - 1 is -1; a zero or non-finite product yields 0, as ilogb has no usable exponent for it.
int peak_of(const Product& p) noexcept {
  const long long rows = (p.count + 1) / 2, count = p.count;
  double g = 0, h = 0;
  for (long long z : {0LL, 1LL, 2LL, rows - 1}) g = std::max(g, std::fabs(value(p.g, std::max(z, 0LL))));
  for (long long z : {0LL, 1LL, 2LL, count / 2, count - 1}) h = std::max(h, std::fabs(value(p.h, std::max(z, 0LL))));
  const double peak = g * h;
  return peak > 0 && std::isfinite(peak) ? std::ilogb(peak) : 0;
}

bool ordinary(double largest, int peak) noexcept {
  // Must come first: ilogb(0) is an extreme negative integer, and adding peak to it could
  // overflow.
  if (largest == 0) return true;
  const int top = std::ilogb(largest) + peak;
  return top >= -ordinary_exponent && top < ordinary_exponent;
}

void prepare(double* x, std::ptrdiff_t stride, std::uint32_t length, int peak, Prepared& prepared) {
  prepared.exponent = 0;
  prepared.positions.clear();
  prepared.values.clear();
  double largest = 0;
  for (std::uint32_t j = 0; j < length; ++j) {
    double& v = x[j * stride];
    if (!std::isfinite(v)) {
      prepared.positions.push_back(j);
      prepared.values.push_back(v);
      // Zeroed in place so the product stays finite; finish() restores the effect from the saved
      // position and value.
      v = 0;
    } else {
      largest = std::max(largest, std::fabs(v));
    }
  }
  if (ordinary(largest, peak)) return;
  // With largest 2^1000 and peak 3, the exponent is -1003: inputs shrink to at most 2^-3 and the
  // largest products come to about 1.
  prepared.exponent = -(std::ilogb(largest) + peak);
  for (std::uint32_t j = 0; j < length; ++j) x[j * stride] = std::ldexp(x[j * stride], prepared.exponent);
}

void finish(const Product& p, const Prepared& prepared, double* y, std::ptrdiff_t stride) {
  const long long count = p.count;
  if (prepared.exponent != 0)
    for (long long i = 0; i < count; ++i) y[i * stride] = std::ldexp(y[i * stride], -prepared.exponent);
  std::vector<Bucket> input(static_cast<std::size_t>(count), none);
  bool any = false;
  for (std::size_t k = 0; k < prepared.positions.size(); ++k) {
    // Positions index the whole vector, while a product starts at shift: with shift 1, position 0
    // becomes -1 and is skipped.
    const long long j = static_cast<long long>(prepared.positions[k]) - p.shift;
    if (j < 0 || j >= count) continue;
    const double v = prepared.values[k];
    input[j] = std::isnan(v) ? nan : v > 0 ? plus : minus;
    any = true;
  }
  if (!any) return;
  // G(k) has its settled sign from k = g_from on; H(s) for s < h_below (the map ascending) or
  // s < h_above (descending, read backwards: the exceptions are at the top).
  const long long g_settled = sign_settled_from(p.g.f), h_settled = sign_settled_from(p.h.f);
  // Terminates because g is read with a positive mul. For arguments 2k + 1 and a settled start of
  // 4, the values 1, 3, 5 give g_from = 2.
  long long g_from = 0;
  while (argument(p.g, g_from) < g_settled) ++g_from;
  long long h_below = 0, h_above = count;
  if (p.h.mul > 0) {
    while (argument(p.h, h_below) < h_settled) ++h_below;
  } else {
    while (h_above > 0 && argument(p.h, h_above - 1) < h_settled) --h_above;
  }
  // A terminating factor has sign 0 here, so bucket() turns its settled entries into NaN.
  const int settled = factor_sign(p.g.f, g_settled) * factor_sign(p.h.f, h_settled);
  // Row i meets only j of its own parity, so walking i downwards makes these running suffix
  // counts, indexed by Bucket.
  long long counts[2][3] = {};  // per parity: the inputs at j >= i of each kind
  for (long long i = count - 1; i >= 0; --i) {
    long long* c = counts[i % 2];
    if (input[i] != none) ++c[input[i]];
    if (c[plus] + c[minus] + c[nan] == 0) continue;
    // First treats every entry as settled; correct() then moves the exceptions one by one.
    long long reach[3] = {0, 0, c[nan]};
    reach[bucket(settled, plus)] += c[plus];
    reach[bucket(settled, minus)] += c[minus];
    // The entries whose sign is not the settled one: k < g_from, and the exceptional s.
    const auto correct = [&](long long j) {
      if (j >= count || input[j] == none || input[j] == nan) return;
      const long long k = (j - i) / 2, s = (i + j) / 2;
      --reach[bucket(settled, input[j])];
      ++reach[bucket(sign(p.g, k) * sign(p.h, s), input[j])];
    };
    for (long long k = 0; k < g_from; ++k) correct(i + 2 * k);
    const long long s_top = (i + count - 1) / 2;
    // Since s = i + k, starting at i + g_from skips entries the k loop has already corrected; a
    // second visit would decrement their bucket twice.
    const long long s_first = std::max(i + g_from, p.h.mul > 0 ? i : std::max(i, h_above));
    const long long s_end = p.h.mul > 0 ? std::min(h_below, s_top + 1) : s_top + 1;
    for (long long s = s_first; s < s_end; ++s) correct(2 * s - i);
    double add = 0;
    if (reach[nan] > 0 || (reach[plus] > 0 && reach[minus] > 0)) add = std::numeric_limits<double>::quiet_NaN();
    else if (reach[plus] > 0) add = HUGE_VAL;
    else if (reach[minus] > 0) add = -HUGE_VAL;
    y[i * stride] = y[i * stride] + add;
  }
}

}  // namespace kavo::families::detail
