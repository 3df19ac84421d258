// The batched kernels, written once over a vector type and compiled once per target
// (batched_<target>.cpp). For every vector they give
// exactly the bits of the reference kernels:
//
// - Every vector's row i starts its running sum with its diagonal product (for row 0: the plain
//   copy of x[0]) and then adds E(i, j) * x[j] for j = i + 2, i + 4, ... in ascending order:
//   s = (E * x[j]) + s, one multiplication and one addition of the vector unit per lane, never
//   fused. The vectors are the lanes, so no lane ever sees another's values.
// - The entries E(i, j) come from the recurrences of steps.h with their per-index factors read
//   from tables (the same float64 values the reference computes in place): E starts at the
//   diagonal entry and takes one update per column, in ascending order, as in the reference.
//
// Steps for one group of up to group_lanes vectors and one panel of rows r_k = r0 + 2k (one
// parity, k < rows <= panel_rows; for_each_panel in batched_paths.h says which):
// 1. The panel's running sums start as the diagonal products, made from x as the first tile
//    starts (a panel without columns stores them at once).
// 2. Its columns j = r0 + 2, r0 + 4, ... go in tiles of tile_columns. For each tile, the entries of
//    all the panel's rows are made first, with the rows in vector lanes (lane k updates its row's
//    E in its row's order; the factors of neighbouring rows are neighbouring table entries, as in
//    fast_impl.h); row 0 takes its own recurrence. Then the tile's products are added to the
//    running sums a few rows and a few vectors of lanes at a time, so that each input vector
//    loaded serves several rows, and each input line read from the outer caches serves all the
//    panel's rows. In the panel's first tile, row k starts at column r_k + 2: each few rows leave
//    out, in their first columns, the rows that have not started yet.
// 3. The sums are stored into y as the last tile ends; between tiles they wait in a local array.
//
// Internal linkage throughout, as in steps.h: each instruction set has its own copy.
#ifndef KAVO_KERNELS_BATCHED_IMPL_H
#define KAVO_KERNELS_BATCHED_IMPL_H

#include <cstddef>
#include <cstdint>

#include "kavo/kernels/batched_paths.h"
#include "kavo/kernels/steps.h"

namespace kavo::batched {
namespace {

template <class Vec>
inline constexpr int lanes_of = sizeof(Vec) / sizeof(double);

// The vectors of W lanes (W = 1: a plain double), for the lanes left over at the end of a group.
// Declaring a type does not use its instructions: each file uses the widths its flag allows.
typedef double Vec2 __attribute__((vector_size(16)));
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec8 __attribute__((vector_size(64)));
// The same in memory at any double's address, as the compilers' own intrinsics declare them
// (vector loads and stores straight to and from registers).
typedef double Vec2u __attribute__((vector_size(16), aligned(8), may_alias));
typedef double Vec4u __attribute__((vector_size(32), aligned(8), may_alias));
typedef double Vec8u __attribute__((vector_size(64), aligned(8), may_alias));
template <int W>
struct VecOf;
template <>
struct VecOf<1> {
  using type = double;
  using memory = double;
};
template <>
struct VecOf<2> {
  using type = Vec2;
  using memory = Vec2u;
};
template <>
struct VecOf<4> {
  using type = Vec4;
  using memory = Vec4u;
};
template <>
struct VecOf<8> {
  using type = Vec8;
  using memory = Vec8u;
};
template <class Vec>
using Half = typename VecOf<(lanes_of<Vec> > 1 ? lanes_of<Vec> / 2 : 1)>::type;
template <class Vec>
using Memory = typename VecOf<lanes_of<Vec>>::memory;

template <class Vec>
inline Vec load(const double* p) noexcept {
  return *reinterpret_cast<const Memory<Vec>*>(p);
}

template <class Vec>
inline void store(double* p, Vec v) noexcept {
  *reinterpret_cast<Memory<Vec>*>(p) = v;
}

template <class Vec>
inline Vec splat(double x) noexcept {
  if constexpr (lanes_of<Vec> == 1) return x;
  else if constexpr (lanes_of<Vec> == 2) return Vec{x, x};
  else if constexpr (lanes_of<Vec> == 4) return Vec{x, x, x, x};
  else return Vec{x, x, x, x, x, x, x, x};
}

// The lane numbers 0, 1, ..., panel_rows - 1.
struct LaneNumbers {
  double value[panel_rows];
};
constexpr LaneNumbers make_lane_numbers() noexcept {
  LaneNumbers numbers{};
  for (std::uint64_t k = 0; k < panel_rows; ++k) numbers.value[k] = static_cast<double>(k);
  return numbers;
}
constexpr LaneNumbers lane_numbers = make_lane_numbers();

// The running sums of Kr rows (their entries e[t * R + r], r < Kr) over `count`
// columns, for U vectors of lanes: s = (E * x[j]) + s. x points at the first column's input,
// `step` doubles from one column to the next; acc at the first row's sums, `acc_step` doubles
// from one row to the next. With `triangle`, row r starts at column r (the rows' diagonals lie
// just before the first columns): the first Kr - 1 columns leave out the rows not yet started.
// Where the running sums of a few rows start and end, for the lanes at hand: row r starts as
// from[r * from_step] (the sums so far) or, with `factor`, as the row's diagonal product
// factor[r * factor_step] * from[r * from_step] (from: the row's input; row 0 of the matrix,
// `plain_first`, as its input itself), and ends in to[r * to_step].
struct Sums {
  const double* from;
  std::size_t from_step;
  const double* factor;
  std::size_t factor_step;
  bool plain_first;
  double* to;
  std::size_t to_step;
  Sums at(std::size_t lanes) const noexcept {
    Sums s = *this;
    s.from += lanes;
    s.to += lanes;
    return s;
  }
};

template <class Vec, std::uint64_t R, int Kr, int U, bool triangle>
inline void add_products(const double* e, const double* x, std::size_t step, std::uint64_t count, Sums sums) noexcept {
  constexpr int W = lanes_of<Vec>;
  Vec s[Kr][U];
  for (int r = 0; r < Kr; ++r)
    for (int u = 0; u < U; ++u) {
      s[r][u] = load<Vec>(sums.from + r * sums.from_step + u * W);
      if (sums.factor != nullptr && !(r == 0 && sums.plain_first))
        s[r][u] = splat<Vec>(sums.factor[r * sums.factor_step]) * s[r][u];
    }
  std::uint64_t t = 0;
  if constexpr (triangle) {
    for (int first = 0; first + 1 < Kr && t < count; ++first, ++t, x += step, e += R) {
      Vec xv[U];
      for (int u = 0; u < U; ++u) xv[u] = load<Vec>(x + u * W);
      for (int r = 0; r <= first; ++r) {
        const Vec ev = splat<Vec>(e[r]);
        for (int u = 0; u < U; ++u) s[r][u] = (ev * xv[u]) + s[r][u];
      }
    }
  }
  for (; t < count; ++t, x += step, e += R) {
    Vec xv[U];
    for (int u = 0; u < U; ++u) xv[u] = load<Vec>(x + u * W);
    for (int r = 0; r < Kr; ++r) {
      const Vec ev = splat<Vec>(e[r]);
      for (int u = 0; u < U; ++u) s[r][u] = (ev * xv[u]) + s[r][u];
    }
  }
  for (int r = 0; r < Kr; ++r)
    for (int u = 0; u < U; ++u) store<Vec>(sums.to + r * sums.to_step + u * W, s[r][u]);
}

// add_products for `lanes` lanes: U vectors at a time, then two, then single vectors, then the
// lanes left in vectors of half the width, and so on down to single lanes.
template <class Vec, std::uint64_t R, int Kr, int U, bool triangle>
void add_products_to_lanes(const double* e, const double* x, std::size_t step, std::uint64_t count, Sums sums,
                           std::size_t lanes) noexcept {
  constexpr std::size_t W = lanes_of<Vec>;
  std::size_t o = 0;
  for (; o + U * W <= lanes; o += U * W) add_products<Vec, R, Kr, U, triangle>(e, x + o, step, count, sums.at(o));
  if constexpr (U > 2) {
    for (; o + 2 * W <= lanes; o += 2 * W) add_products<Vec, R, Kr, 2, triangle>(e, x + o, step, count, sums.at(o));
  }
  for (; o + W <= lanes; o += W) add_products<Vec, R, Kr, 1, triangle>(e, x + o, step, count, sums.at(o));
  if constexpr (W > 1) {
    if (o < lanes) add_products_to_lanes<Half<Vec>, R, Kr, 1, triangle>(e, x + o, step, count, sums.at(o), lanes - o);
  }
}

// The same for a runtime number of rows kr, 1 <= kr <= Rr.
template <class Vec, std::uint64_t R, int Rr, int U, bool triangle>
void add_products_of_rows(int kr, const double* e, const double* x, std::size_t step, std::uint64_t count, Sums sums,
                          std::size_t lanes) noexcept {
  if constexpr (Rr > 1) {
    if (kr < Rr) return add_products_of_rows<Vec, R, Rr - 1, U, triangle>(kr, e, x, step, count, sums, lanes);
  }
  add_products_to_lanes<Vec, R, Rr, U, triangle>(e, x, step, count, sums, lanes);
}

// One panel of rows r_k = r0 + 2k (k < rows <= panel_rows) for one group of vectors, as the
// steps at the top say. Vec is the vector of the instruction set; Rr rows and U vectors of lanes
// go through add_products at a time.
template <class Steps, class Vec, int Rr, int U, std::uint64_t R>
void panel(const Tables& tb, std::uint64_t r0, std::uint64_t rows, std::size_t lanes, const double* x, std::size_t ldx,
           double* y, std::size_t ldy) noexcept {
  constexpr std::uint64_t T = tile_columns, G = group_lanes;
  constexpr int W = lanes_of<Vec>;
  constexpr int V = R / W;  // vectors of rows
  static_assert(R % W == 0 && T >= R, "whole vectors of rows; the first tile holds every row's start");
  const std::uint64_t n = tb.n;

  // The sums of the panel's rows start as their diagonal products, read from x, in the first
  // tile, go through acc between tiles, and end in y in the last.
  alignas(64) double acc[R * G];
  const std::size_t step = 2 * ldx;
  const auto sums_of = [&](std::uint64_t k0, bool first, bool last) noexcept {
    Sums s{};
    if (first) {
      s.from = x + (r0 + 2 * k0) * ldx;
      s.from_step = step;
      s.factor = tb.diagonal + r0 + 2 * k0;
      s.factor_step = 2;
      s.plain_first = r0 + 2 * k0 == 0;
    } else {
      s.from = acc + k0 * G;
      s.from_step = G;
    }
    if (last) {
      s.to = y + (r0 + 2 * k0) * ldy;
      s.to_step = 2 * ldy;
    } else {
      s.to = acc + k0 * G;
      s.to_step = G;
    }
    return s;
  };
  if (r0 + 2 >= n) {  // rows without columns: the diagonal products alone
    for (std::uint64_t k0 = 0; k0 < rows; k0 += Rr) {
      const int kr = static_cast<int>(rows - k0 < Rr ? rows - k0 : Rr);
      add_products_of_rows<Vec, R, Rr, U, false>(kr, tb.diagonal, x, 0, 0, sums_of(k0, true, true), lanes);
    }
    return;
  }

  // Lane k of vector q is row r0 + 2(qW + k); its E starts at the row's diagonal entry.
  Vec e[V], lane[V];
  for (int q = 0; q < V; ++q) {
    double first[W];
    for (int k = 0; k < W; ++k) first[k] = tb.diagonal[r0 + 2 * (q * W + k)];
    e[q] = load<Vec>(first);
    lane[q] = load<Vec>(lane_numbers.value + q * W);
  }
  double row0 = Steps::row0_start;
  const int used = static_cast<int>((rows + W - 1) / W);  // vectors that hold rows of the panel

  alignas(64) double tile[T * R];
  for (std::uint64_t start = r0 + 2, c = 0; start < n; start += 2 * T, ++c) {
    const std::uint64_t count = (n - start + 1) / 2 < T ? (n - start + 1) / 2 : T;
    // The entries of the tile, row k in lane k, for the vectors that hold rows which have started.
    for (std::uint64_t t = 0; t < count; ++t) {
      const std::uint64_t j = start + 2 * t;
      const double* sum = tb.sum + (r0 + j) / 2;                           // lane k: (r_k + j)/2
      const double* difference = tb.difference + (tb.top - (j - r0) / 2);  // lane k: top - (j - r_k)/2
      const Vec column = splat<Vec>(Steps::has_column_factor ? tb.column[j] : 1.0);
      const int begun = c == 0 && t < R ? static_cast<int>(t / W) + 1 : used;  // vectors with a row begun
      const int active = begun < used ? begun : used;
      for (int q = 0; q < active; ++q) {
        const Vec updated = e[q] * Steps::ratio(load<Vec>(sum + q * W), column, load<Vec>(difference + q * W));
        if (c == 0 && t + 1 < R) {
          const auto started = lane[q] < splat<Vec>(static_cast<double>(t + 1));  // rows k <= t
          e[q] = started ? updated : e[q];
        } else {
          e[q] = updated;
        }
        store<Vec>(tile + t * R + q * W, e[q]);
      }
      if (r0 == 0) {
        row0 = row0 * tb.row0[(j - 2) / 2];
        tile[t * R] = row0;
      }
    }
    // The products, Rr rows at a time. In the first tile, row k starts at column k.
    const bool last = start + 2 * T >= n;
    // A few vectors of lanes at a time through all the panel's rows, so that the input they read
    // stays in the first-level cache while every row uses it.
    for (std::size_t o = 0; o < lanes; o += U * W) {
      const std::size_t part = lanes - o < U * W ? lanes - o : U * W;
      const double* xt = x + start * ldx + o;
      for (std::uint64_t k0 = 0; k0 < rows; k0 += Rr) {
        const int kr = static_cast<int>(rows - k0 < Rr ? rows - k0 : Rr);
        const Sums sums = sums_of(k0, c == 0, last).at(o);
        // Whole rows of running sums by whole vectors of lanes past the first tile, nearly all the
        // work, in place: through the calls that take any rows and lanes it took 8 % longer (64
        // vectors of 16384 on a Zen 3).
        if (c > 0 && kr == Rr && part == U * W) add_products<Vec, R, Rr, U, false>(tile + k0, xt, step, count, sums);
        else if (c > 0) add_products_of_rows<Vec, R, Rr, U, false>(kr, tile + k0, xt, step, count, sums, part);
        else if (k0 < count)
          add_products_of_rows<Vec, R, Rr, U, true>(kr, tile + k0 * R + k0, xt + k0 * step, step, count - k0, sums,
                                                    part);
        else  // rows that start past the last column (so this is the last tile): no products
          add_products_of_rows<Vec, R, Rr, U, false>(kr, tile, xt, step, 0, sums, part);
      }
    }
  }
}

// A vector path as its file, batched_<target>.cpp, describes it: a template argument of the
// kernels below (a record of constants, as C++20 allows).
struct Shape {
  int vector_bytes;     // its vectors of doubles: 16, 32 or 64 bytes
  int product_rows;     // rows of running sums that add_products takes at a time (Rr)
  int product_vectors;  // ... times vectors of lanes (U)
};

// The kernel of one direction: the part's blocks for every group of vectors.
template <class Steps, Shape shape>
void kernel(std::uint32_t count, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
            const double* work, std::uint32_t part, std::uint32_t parts) noexcept {
  using Vec = typename VecOf<shape.vector_bytes / static_cast<int>(sizeof(double))>::type;
  if (count == 0 || m == 0) return;
  const Tables tb = tables(count, work);
  for (std::size_t v0 = 0; v0 < m; v0 += group_lanes) {
    const std::size_t lanes = m - v0 < group_lanes ? m - v0 : group_lanes;
    for_each_panel(count, part, parts, [&](std::uint64_t r0, std::uint64_t rows) noexcept {
      if (count < long_from)
        panel<Steps, Vec, shape.product_rows, shape.product_vectors, short_panel_rows>(tb, r0, rows, lanes, x + v0, ldx,
                                                                                       y + v0, ldy);
      else
        panel<Steps, Vec, shape.product_rows, shape.product_vectors, panel_rows>(tb, r0, rows, lanes, x + v0, ldx,
                                                                                 y + v0, ldy);
    });
  }
}

// The batched::Path of a shape.
template <Shape shape>
constexpr Path path_of() noexcept {
  return {kernel<Dct2dltSteps, shape>, kernel<Dlt2dctSteps, shape>};
}

}  // namespace
}  // namespace kavo::batched

#endif  // KAVO_KERNELS_BATCHED_IMPL_H
