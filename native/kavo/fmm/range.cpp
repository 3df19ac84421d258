// Vectors the steps cannot take as they are (range.h): the test, sums of |x_j| in vectors of two
// doubles (the baseline of every x86-64 processor), and the way round for the rest.
#include "kavo/fmm/range.h"

#include <cmath>
#include <limits>

namespace kavo::fmm::detail {
namespace {

using u64 = std::uint64_t;

#define KAVO_RANGE_INLINE inline __attribute__((always_inline))

constexpr int ordinary_exponent = 900;
constexpr double largest_ordinary = 0x1p900;  // 2^ordinary_exponent
constexpr double smallest_ordinary = 0x1p-900;
static_assert(largest_ordinary * smallest_ordinary == 1);

typedef double Two __attribute__((vector_size(16)));
typedef long long TwoBits __attribute__((vector_size(16)));
typedef double TwoAt __attribute__((vector_size(16), aligned(8)));  // at any address of a double

KAVO_RANGE_INLINE Two magnitude(Two x) noexcept {
  const TwoBits mask = {0x7FFFFFFFFFFFFFFFll, 0x7FFFFFFFFFFFFFFFll};
  return reinterpret_cast<Two>(reinterpret_cast<TwoBits>(x) & mask);
}

double sum_of(const double* x, std::ptrdiff_t stride, u64 n) noexcept {
  u64 j = 0;
  double sum = 0;
  if (stride == 1) {
    constexpr int parts = 4;  // independent chains of two lanes
    Two sums[parts] = {};
    for (; j + 2 * parts <= n; j += 2 * parts)
      for (int p = 0; p < parts; ++p) sums[p] += magnitude(*reinterpret_cast<const TwoAt*>(x + j + 2 * p));
    for (int p = 0; p < parts; ++p) sum += sums[p][0] + sums[p][1];
  }
  for (; j < n; ++j) sum += std::fabs(x[static_cast<std::ptrdiff_t>(j) * stride]);
  return sum;
}

}  // namespace

void add_magnitudes(const double* x, std::ptrdiff_t vector_stride, std::ptrdiff_t element_stride, unsigned count,
                    u64 j0, u64 j1, double* sums) noexcept {
  if (j1 <= j0) return;
  x += static_cast<std::ptrdiff_t>(j0) * element_stride;
  const u64 n = j1 - j0;
  constexpr unsigned most = 16;
  if (count == 1 || count > most || std::abs(element_stride) <= std::abs(vector_stride)) {
    for (unsigned v = 0; v < count; ++v) sums[v] += sum_of(x + v * vector_stride, element_stride, n);
    return;
  }
  // Element by element, each across the vectors; two at a time where they are side by side.
  Two pairs[most / 2] = {};
  double part[most] = {};
  const unsigned paired = vector_stride == 1 ? count / 2 : 0;
  for (u64 j = 0; j < n; ++j) {
    const double* at = x + static_cast<std::ptrdiff_t>(j) * element_stride;
    for (unsigned p = 0; p < paired; ++p) pairs[p] += magnitude(*reinterpret_cast<const TwoAt*>(at + 2 * p));
    for (unsigned v = 2 * paired; v < count; ++v) part[v] += std::fabs(at[v * vector_stride]);
  }
  for (unsigned p = 0; p < paired; ++p) {
    part[2 * p] = pairs[p][0];
    part[2 * p + 1] = pairs[p][1];
  }
  for (unsigned v = 0; v < count; ++v) sums[v] += part[v];
}

// A rounded sum of terms >= 0, in any order, is at least each of them (rounding is monotonic),
// at most about n times the largest, and NaN or infinite with a NaN or an infinity among them.
bool ordinary_sum(double sum, u64 n) noexcept {
  return sum == 0 || (sum <= largest_ordinary && sum >= static_cast<double>(n) * smallest_ordinary);
}

Prepared prepare(const double* x, std::ptrdiff_t stride, u64 n, double* copy) noexcept {
  Prepared prepared;
  double largest = 0;
  for (u64 j = 0; j < n; ++j) {
    double v = x[static_cast<std::ptrdiff_t>(j) * stride];
    if (!std::isfinite(v)) {
      prepared.special = true;
      v = 0.0;
    }
    copy[j] = v;
    largest = std::fmax(largest, std::fabs(v));
  }
  if (largest > largest_ordinary || (largest < smallest_ordinary && largest > 0)) {
    // Largest in [2^(e - 1), 2^e) just below 2^900, or in [2^-900, 2^-899).
    const int e = std::ilogb(largest);
    prepared.exponent = largest > largest_ordinary ? ordinary_exponent - 1 - e : -ordinary_exponent - e;
    const double factor = std::ldexp(1.0, prepared.exponent);
    for (u64 j = 0; j < n; ++j) copy[j] *= factor;
  }
  return prepared;
}

void finish(int direction, const Prepared& prepared, const double* x, std::ptrdiff_t x_stride, double* y,
            std::ptrdiff_t y_stride, u64 n) noexcept {
  const auto at = [](u64 i, std::ptrdiff_t stride) { return static_cast<std::ptrdiff_t>(i) * stride; };
  if (prepared.exponent != 0) {
    const double back = std::ldexp(1.0, -prepared.exponent);
    for (u64 i = 0; i < n; ++i) y[at(i, y_stride)] *= back;
  }
  if (!prepared.special) return;
  // Row by row from the last of each parity up, with what the columns above the row bring:
  // infinities of either sign (with the sign of their entries) and NaNs.
  const bool negative_above = direction == 0;
  for (u64 sigma = 0; sigma < 2 && sigma < n; ++sigma) {
    bool plus = false, minus = false, nan = false;
    double nan_value = 0;
    for (u64 i = n - 1 - (n - 1 - sigma) % 2;; i -= 2) {
      const double v = x[at(i, x_stride)];
      const bool row_nan = nan || std::isnan(v);
      const bool row_plus = plus || v == HUGE_VAL, row_minus = minus || v == -HUGE_VAL;  // the diagonal is positive
      double& out = y[at(i, y_stride)];
      if (row_nan) out = out + (std::isnan(v) ? v : nan_value);
      else if (row_plus && row_minus) out = out + std::numeric_limits<double>::quiet_NaN();
      else if (row_plus) out = out + HUGE_VAL;
      else if (row_minus) out = out - HUGE_VAL;
      if (std::isnan(v) && !nan) {
        nan = true;
        nan_value = v;
      } else if (std::isinf(v)) {
        ((v > 0) != negative_above ? plus : minus) = true;
      }
      if (i < 2) break;
    }
  }
}

}  // namespace kavo::fmm::detail
