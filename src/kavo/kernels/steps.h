// The recurrences of the two kernels, one place for every path that evaluates them.
//
// For row i and column j (j >= i, j - i even) the kernels keep three factors:
//   R   the row-0 entry of column j, from column j - 2:       R = row0(R, j)
//   L   the diagonal entry of row i, from row i - 1:          L = diagonal(L, i)
//   E   the entry (i, j), from (i, j - 2):  E = E * ratio(sum_factor(i + j), column_factor(j),
//                                                      difference_factor(j - i))
// Each factor of the ratio depends on one index alone, so a path may compute it once per index
// and reuse it: the value is the same float64 every time. The ratio's grouping is fixed here.
//
// Internal linkage on purpose: files compiled for other instruction sets include this too, and
// an inline function merged across them could run instructions the processor lacks.
#ifndef KAVO_KERNELS_STEPS_H
#define KAVO_KERNELS_STEPS_H

#include <cstdint>

namespace kavo {
namespace {

inline double d(std::uint64_t k) noexcept { return static_cast<double>(k); }

// The factors take their index as a float64 value (d(k), exact), or as a vector of such values
// for paths that fill their tables several indices at a time.

// Entries D(i, j): DCT-side coefficients to Legendre coefficients.
//   D(0, j)/D(0, j-2) = (j-3)/(j+1), from 2 (twice the P_0 coefficient of T_j)
//   D(i, i)/D(i-1, i-1) = 2i/(2i-1)
//   D(i, j)/D(i, j-2) = ((i+j-2)/(i+j+1)) * (j/(j-2)) * ((j-i-3)/(j-i))
struct Dct2dltSteps {
  static constexpr double row0_start = 2.0;
  static constexpr bool has_column_factor = true;
  static double row0(double r, double j) noexcept { return r * (1.0 - 4.0 / (j + 1.0)); }
  static double diagonal(double l, double i) noexcept { return l / (1.0 - 0.5 / i); }
  template <class T>
  static T sum_factor(T k) noexcept {  // k = i + j
    return 1.0 - 3.0 / (k + 1.0);
  }
  template <class T>
  static T column_factor(T j) noexcept {
    return 2.0 / (j - 2.0) + 1.0;
  }
  template <class T>
  static T difference_factor(T m) noexcept {  // m = j - i
    return 1.0 - 3.0 / m;
  }
  template <class T>
  static T ratio(T sum, T column, T difference) noexcept {
    return (sum * column) * difference;
  }
};

// Entries N(i, j): Legendre coefficients to DCT-side coefficients.
//   N(0, j)/N(0, j-2) = (1 - 1/j)^2, from 1
//   N(i, i)/N(i-1, i-1) = 1 - 1/(2i)
//   N(i, j)/N(i, j-2) = (1 - 1/(j-i)) * (1 - 1/(j+i))
struct Dlt2dctSteps {
  static constexpr double row0_start = 1.0;
  static constexpr bool has_column_factor = false;
  static double row0(double r, double j) noexcept {
    const double f = 1.0 - 1.0 / j;
    return r * (f * f);
  }
  static double diagonal(double l, double i) noexcept { return l * (1.0 - 0.5 / i); }
  template <class T>
  static T sum_factor(T k) noexcept {  // k = i + j
    return 1.0 - 1.0 / k;
  }
  template <class T>
  static T column_factor(T) noexcept {  // not part of the ratio
    return 1.0;
  }
  template <class T>
  static T difference_factor(T m) noexcept {  // m = j - i
    return 1.0 - 1.0 / m;
  }
  template <class T>
  static T ratio(T sum, T /*column*/, T difference) noexcept {
    return difference * sum;
  }
};

// Row 0: the plain copy of input[0], then R * input[j] + s for j = 2, 4, ... < n (n >= 1).
template <class Steps>
double first_row(std::uint64_t n, const double* input) noexcept {
  double s = input[0];
  double r = Steps::row0_start;
  for (std::uint64_t j = 2; j < n; j += 2) {
    r = Steps::row0(r, d(j));
    s = (r * input[j]) + s;
  }
  return s;
}

}  // namespace
}  // namespace kavo

#endif  // KAVO_KERNELS_STEPS_H
