// The fast kernels, written once over a vector type and compiled once per instruction set
// (fast_portable.cpp, fast_avx2.cpp). They give exactly the bits of the reference kernels:
//
// 1. Per-index factors once per call. Every factor of an update depends on one index alone
//    (steps.h), so it is computed once into a table and read back as the same float64 wherever
//    the reference recomputes it; the diagonal entries L are carried down the rows as before,
//    into a table too. Up to 256 coefficients the tables are constants made at compile time.
// 2. Rows side by side. Rows depend on each other only through L, so a block of rows of one
//    parity, i0, i0 + 2, ..., advances column by column with one row per vector lane. In column j
//    lane k (row r = i0 + 2k) does exactly its row's step:
//        E = E * ratio(sum[(r + j)/2], column[j], difference[(j - r)/2]);  s = (E * x[j]) + s
//    The sums (r + j)/2 of neighbouring lanes are consecutive, and so are the differences in a
//    table kept in descending order; the column factor and x[j] are the same for every lane.
//    Until column i0 + 2K (K rows in the block) the lower rows have not started yet: there a
//    lane takes its step only from column r + 2 on and keeps its diagonal values before.
// 3. Rows left over at the bottom of each parity, fewer than a block, go one by one with the
//    same tables.
//
// Every operation of a lane is one IEEE-754 operation of the vector unit on that lane alone;
// nothing is fused (the library is compiled with -ffp-contract=off and no file enables FMA) and
// nothing is reassociated across lanes or columns.
//
// Internal linkage throughout, as in steps.h: each instruction set has its own copy.
#ifndef KAVO_KERNELS_FAST_IMPL_H
#define KAVO_KERNELS_FAST_IMPL_H

#include <cstdint>

#include "kavo/kernels/fast.h"
#include "kavo/kernels/steps.h"

namespace kavo {
namespace {

template <class Vec>
inline constexpr int lanes_of = sizeof(Vec) / sizeof(double);

template <class Vec>
inline Vec load(const double* p) noexcept {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Written out, so that compilers see a broadcast (a loop over the lanes becomes shuffles).
template <class Vec>
inline Vec splat(double x) noexcept {
  static_assert(lanes_of<Vec> == 2 || lanes_of<Vec> == 4);
  if constexpr (lanes_of<Vec> == 2) return Vec{x, x};
  else return Vec{x, x, x, x};
}

// 0, 1, 2, ...: which lane of a block is which row.
struct LaneNumbers {
  double value[fast::max_block_rows];
};
constexpr LaneNumbers make_lane_numbers() noexcept {
  LaneNumbers numbers{};
  for (std::uint64_t k = 0; k < fast::max_block_rows; ++k) numbers.value[k] = static_cast<double>(k);
  return numbers;
}
constexpr LaneNumbers lane_numbers = make_lane_numbers();

// The per-index tables of one call: constants, or inside the caller's workspace.
struct Tables {
  std::uint64_t n;
  const double* diagonal;    // diagonal[i] = L of row i, 1 <= i < n
  const double* sum;         // sum[h] = sum_factor(2h), 2 <= h < n
  const double* column;      // column[j] = column_factor(j), 3 <= j < n (if the ratio has one)
  const double* difference;  // difference[top - g] = difference_factor(2g), 1 <= g <= top
  std::uint64_t top;
  const double* row0;        // row0[q] = row0_factor(2q + 2), 2q + 2 < n
};

// The tables for n coefficients, written through `fill(out, count, first, step, factor)`, which
// sets out[q] = factor(first + step * q) for q < count (the indices are exact integers in
// float64): the divisions first, then the one chain, L, over its factors.
template <class Steps, class Fill>
constexpr void write_tables(std::uint64_t n, double* diagonal, double* sum, double* column, double* difference,
                            double* row0, Fill fill) noexcept {
  const std::uint64_t top = n / 2;
  fill(diagonal + 1, n - 1, 1.0, 1.0, [](auto i) noexcept { return Steps::diagonal_factor(i); });
  fill(row0, (n - 1) / 2, 2.0, 2.0, [](auto j) noexcept { return Steps::row0_factor(j); });
  if (n > 2) fill(sum + 2, n - 2, 4.0, 2.0, [](auto k) noexcept { return Steps::sum_factor(k); });
  if constexpr (Steps::has_column_factor)
    if (n > 3) fill(column + 3, n - 3, 3.0, 1.0, [](auto j) noexcept { return Steps::column_factor(j); });
  fill(difference, top, d(2 * top), -2.0, [](auto m) noexcept { return Steps::difference_factor(m); });
  // Lanes that have not started yet read up to a block's width past the end; the values are
  // never used.
  for (std::uint64_t q = top; q < top + fast::max_block_rows; ++q) difference[q] = 1.0;
  double l = 1.0;
  for (std::uint64_t i = 1; i < n; ++i) diagonal[i] = l = Steps::diagonal(l, diagonal[i]);
}

// One index at a time, for the constants.
struct FillOneByOne {
  template <class Factor>
  constexpr void operator()(double* out, std::uint64_t count, double first, double step, Factor factor) const noexcept {
    for (std::uint64_t q = 0; q < count; ++q) out[q] = factor(first + step * static_cast<double>(q));
  }
};

// A vector of indices at a time; each lane computes exactly what the scalar tail does.
template <class Vec>
struct FillByVectors {
  template <class Factor>
  void operator()(double* out, std::uint64_t count, double first, double step, Factor factor) const noexcept {
    constexpr int W = lanes_of<Vec>;
    const Vec lane = load<Vec>(lane_numbers.value);
    std::uint64_t q = 0;
    for (; q + W <= count; q += W) {
      const Vec index = splat<Vec>(first) + splat<Vec>(step) * (splat<Vec>(static_cast<double>(q)) + lane);
      const Vec value = factor(index);
      __builtin_memcpy(out + q, &value, sizeof value);
    }
    FillOneByOne{}(out + q, count - q, first + step * static_cast<double>(q), step, factor);
  }
};

// Up to this count the tables are constants, made when the library is compiled by the same
// steps, and a call computes none of them: that is what makes small counts quick.
inline constexpr std::uint64_t constant_count = fast::constant_tables_up_to;

template <class Steps>
struct ConstantTables {
  static constexpr std::uint64_t top = constant_count / 2;
  double diagonal[constant_count];
  double sum[constant_count];
  double column[constant_count];
  double difference[top + fast::max_block_rows];  // reversed from top, as in Tables
  double row0[top];
};

template <class Steps>
constexpr ConstantTables<Steps> make_constant_tables() noexcept {
  ConstantTables<Steps> c{};
  write_tables<Steps>(constant_count, c.diagonal, c.sum, c.column, c.difference, c.row0, FillOneByOne{});
  return c;
}

template <class Steps>
inline constexpr ConstantTables<Steps> constant_tables = make_constant_tables<Steps>();

// The tables for n coefficients: the constants, or else made in `work`.
template <class Steps, class Vec>
Tables make_tables(std::uint64_t n, double* work) noexcept {
  const std::uint64_t top = n / 2;
  if (n <= constant_count) {
    const ConstantTables<Steps>& c = constant_tables<Steps>;
    return {n, c.diagonal, c.sum, c.column, c.difference + (c.top - top), top, c.row0};
  }
  double* diagonal = work;
  double* sum = diagonal + n;
  double* column = sum + n;
  double* difference = column + n;
  double* row0 = difference + top + fast::max_block_rows;
  write_tables<Steps>(n, diagonal, sum, column, difference, row0, FillByVectors<Vec>{});
  return {n, diagonal, sum, column, difference, top, row0};
}

// Row 0: the plain copy of x[0], then R * x[j] + s for j = 2, 4, ... < n.
template <class Steps>
double first_row(const Tables& t, const double* x) noexcept {
  double s = x[0];
  double r = Steps::row0_start;
  for (std::uint64_t j = 2, q = 0; j < t.n; j += 2, ++q) {
    r = r * t.row0[q];
    s = (r * x[j]) + s;
  }
  return s;
}

// A row on its own, from its diagonal to the end.
template <class Steps>
double single_row(const Tables& t, std::uint64_t r, const double* x) noexcept {
  double e = t.diagonal[r];
  double s = e * x[r];
  for (std::uint64_t j = r + 2; j < t.n; j += 2) {
    const double column = Steps::has_column_factor ? t.column[j] : 0.0;
    e = e * Steps::ratio(t.sum[(r + j) / 2], column, t.difference[t.top - (j - r) / 2]);
    s = (e * x[j]) + s;
  }
  return s;
}

// The rows i0, i0 + 2, ..., i0 + 2(K - 1), all below n, in V vectors of lanes.
template <class Steps, class Vec, int V>
void block(const Tables& t, std::uint64_t i0, const double* x, double* y) noexcept {
  constexpr int W = lanes_of<Vec>;
  constexpr std::uint64_t K = W * V;
  const std::uint64_t n = t.n;
  double first_e[K], first_s[K];
  for (std::uint64_t k = 0; k < K; ++k) {
    const std::uint64_t r = i0 + 2 * k;
    first_e[k] = t.diagonal[r];
    first_s[k] = t.diagonal[r] * x[r];
  }
  Vec e[V], s[V], lane[V];
  for (int v = 0; v < V; ++v) {
    e[v] = load<Vec>(first_e + v * W);
    s[v] = load<Vec>(first_s + v * W);
    lane[v] = load<Vec>(lane_numbers.value + v * W);
  }
  // Lane k reads sum[(i0 + j)/2 + k] and difference[top - (j - i0)/2 + k]; both start at j = i0 + 2.
  const double* sum = t.sum + i0 + 1;
  const double* difference = t.difference + (t.top - 1);
  std::uint64_t j = i0 + 2;
  // The triangle's edge: in column j the lanes k < (j - i0)/2 have started.
  for (; j < i0 + 2 * K && j < n; j += 2, ++sum, --difference) {
    const std::uint64_t begun = (j - i0) / 2;
    const Vec started = splat<Vec>(static_cast<double>(begun));
    const Vec xj = splat<Vec>(x[j]);
    const Vec column = Steps::has_column_factor ? splat<Vec>(t.column[j]) : Vec{};
    for (int v = 0; v < V; ++v) {
      if (static_cast<std::uint64_t>(v * W) >= begun) break;  // none of its lanes has started
      const Vec ev = e[v] * Steps::ratio(load<Vec>(sum + v * W), column, load<Vec>(difference + v * W));
      const Vec sv = (ev * xj) + s[v];
      const auto on = lane[v] < started;
      e[v] = on ? ev : e[v];
      s[v] = on ? sv : s[v];
    }
  }
  for (; j < n; j += 2, ++sum, --difference) {
    const Vec xj = splat<Vec>(x[j]);
    const Vec column = Steps::has_column_factor ? splat<Vec>(t.column[j]) : Vec{};
    for (int v = 0; v < V; ++v) {
      e[v] = e[v] * Steps::ratio(load<Vec>(sum + v * W), column, load<Vec>(difference + v * W));
      s[v] = (e[v] * xj) + s[v];
    }
  }
  double last_s[K];
  for (int v = 0; v < V; ++v) __builtin_memcpy(last_s + v * W, &s[v], sizeof s[v]);
  for (std::uint64_t k = 0; k < K; ++k) y[i0 + 2 * k] = last_s[k];
}

// The whole kernel: row 0 as in the reference, then blocks of K rows of each parity, then the
// rows left over one by one.
template <class Steps, class Vec, int V>
void fast_kernel(std::uint32_t count, const double* x, double* y, double* work) noexcept {
  constexpr std::uint64_t K = lanes_of<Vec> * V;
  static_assert(K <= fast::max_block_rows);
  if (count == 0) return;
  const std::uint64_t n = count;
  const Tables t = make_tables<Steps, Vec>(n, work);
  y[0] = first_row<Steps>(t, x);
  for (std::uint64_t first = 1; first <= 2; ++first) {
    std::uint64_t i = first;
    for (; i + 2 * (K - 1) < n; i += 2 * K) block<Steps, Vec, V>(t, i, x, y);
    for (; i < n; i += 2) y[i] = single_row<Steps>(t, i, x);
  }
}

}  // namespace
}  // namespace kavo

#endif  // KAVO_KERNELS_FAST_IMPL_H
