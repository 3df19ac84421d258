// The recurrences of the two kernels, one place for every path that evaluates them.
//
// For row i and column j (j >= i, j - i even) the kernels keep three factors:
//   R   the row-0 entry of column j, from column j - 2:   R = R * row0_factor(j)
//   L   the diagonal entry of row i, from row i - 1:      L = diagonal(L, diagonal_factor(i))
//   E   the entry (i, j), from (i, j - 2):                E = E * ratio(sum_factor(i + j),
//                                                             column_factor(j), difference_factor(j - i))
// Each factor depends on one index alone, so a path may compute it once per index and reuse it:
// the value is the same float64 every time. The grouping of every update is fixed here.
//
// Internal linkage on purpose: files compiled for other instruction sets include this too, and
// an inline function merged across them could run instructions the processor lacks.
#ifndef KAVO_KERNELS_STEPS_H
#define KAVO_KERNELS_STEPS_H

#include <cfloat>
#include <cstdint>

static_assert(FLT_EVAL_METHOD == 0, "the kernels need binary64 arithmetic without excess precision");

namespace kavo {
namespace {

constexpr double d(std::uint64_t k) noexcept { return static_cast<double>(k); }

// The factors take their index as a float64 value (d(k), exact), or as a vector of such values
// for paths that fill their tables several indices at a time. They are constexpr so that small
// tables can be made when the library is compiled: compilers round constant arithmetic on
// float64 exactly as the processor does (one correctly rounded operation each).

// Entries D(i, j): DCT-side coefficients to Legendre coefficients.
//   D(0, j)/D(0, j-2) = (j-3)/(j+1), from 2 (twice the P_0 coefficient of T_j)
//   D(i, i)/D(i-1, i-1) = 2i/(2i-1)
//   D(i, j)/D(i, j-2) = ((i+j-2)/(i+j+1)) * (j/(j-2)) * ((j-i-3)/(j-i))
struct Dct2dltSteps {
  static constexpr double row0_start = 2.0;
  static constexpr bool has_column_factor = true;
  template <class T>
  static constexpr T row0_factor(T j) noexcept {
    return 1.0 - 4.0 / (j + 1.0);
  }
  template <class T>
  static constexpr T diagonal_factor(T i) noexcept {
    return 1.0 - 0.5 / i;
  }
  static constexpr double diagonal(double l, double factor) noexcept { return l / factor; }  // divides
  template <class T>
  static constexpr T sum_factor(T k) noexcept {  // k = i + j
    return 1.0 - 3.0 / (k + 1.0);
  }
  template <class T>
  static constexpr T column_factor(T j) noexcept {
    return 2.0 / (j - 2.0) + 1.0;
  }
  template <class T>
  static constexpr T difference_factor(T m) noexcept {  // m = j - i
    return 1.0 - 3.0 / m;
  }
  template <class T>
  static constexpr T ratio(T sum, T column, T difference) noexcept {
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
  template <class T>
  static constexpr T row0_factor(T j) noexcept {
    const T f = 1.0 - 1.0 / j;
    return f * f;
  }
  template <class T>
  static constexpr T diagonal_factor(T i) noexcept {
    return 1.0 - 0.5 / i;
  }
  static constexpr double diagonal(double l, double factor) noexcept { return l * factor; }
  template <class T>
  static constexpr T sum_factor(T k) noexcept {  // k = i + j
    return 1.0 - 1.0 / k;
  }
  template <class T>
  static constexpr T column_factor(T) noexcept {  // not part of the ratio
    return 1.0;
  }
  template <class T>
  static constexpr T difference_factor(T m) noexcept {  // m = j - i
    return 1.0 - 1.0 / m;
  }
  template <class T>
  static constexpr T ratio(T sum, T /*column*/, T difference) noexcept {
    return difference * sum;
  }
};

}  // namespace
}  // namespace kavo

#endif  // KAVO_KERNELS_STEPS_H
