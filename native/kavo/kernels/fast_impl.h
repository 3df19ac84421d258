// The fast kernels, written once over an instruction set's vectors and compiled once per target
// (fast_<target>.cpp). They give exactly the bits of the reference kernels:
//
// 1. Per-index factors once per call. Every factor of an update depends on one index alone
//    (steps.h), so it is computed once into a table and read back as the same float64 wherever
//    the reference recomputes it; the diagonal entries L are carried down the rows as before,
//    into a table too. Up to 256 coefficients the tables are constants made at compile time.
// 2. Rows side by side. Rows depend on each other only through L, so a block of K rows of one
//    parity, i0, i0 + 2, ..., advances column by column with one row per vector lane. In column j
//    lane k (row r = i0 + 2k) does exactly its row's step:
//        E = E * ratio(sum[(r + j)/2], column[j], difference[(j - r)/2]);  s = (E * x[j]) + s
//    The sums (r + j)/2 of neighbouring lanes are consecutive, and so are the differences in a
//    table kept in descending order; the column factor and x[j] are the same for every lane.
//    Until column i0 + 2K the lower rows have not started yet: there a lane takes its step only
//    from column r + 2 on and keeps its diagonal values before. The last block of each parity
//    may reach past n: its lanes below the matrix never start, and nothing of theirs is stored.
//    It takes as few vectors as hold its rows, and up to 12 rows (4 on the portable path) it
//    goes row by row with the same tables.
// 3. Row 0 on its own, with its own recurrence.
// The blocks and row 0 are the units of the row split (split.h); a whole call is its one part.
//
// The loads of the sum and difference factors move by one element per column, so most of them
// straddle two cache lines once a vector is a whole line (AVX-512). Such a path reads them from
// aligned copies instead (Shape::copies_up_to): row m of a copy holds table[m], ..., table[m + W - 1],
// one vector, so every one of its loads is one aligned line. Above the constant count, and up to
// the path's copies_up_to.
//
// Every operation of a lane is one IEEE-754 operation of the vector unit on that lane alone;
// nothing is fused (the library is compiled with -ffp-contract=off and no file enables FMA) and
// nothing is reassociated across lanes or columns.
//
// Each fast_<target>.cpp describes its path as a Shape (below) and takes path_of it.
// Internal linkage throughout, as in steps.h: each instruction set has its own copy.
#ifndef KAVO_KERNELS_FAST_IMPL_H
#define KAVO_KERNELS_FAST_IMPL_H

#include <cstdint>

#include "kavo/kernels/fast_paths.h"
#include "kavo/kernels/split.h"
#include "kavo/kernels/steps.h"

namespace kavo {
namespace {

// A vector path as its file, fast_<target>.cpp, describes it: a template argument of the kernels
// below (a record of constants, as C++20 allows).
struct Shape {
  int vector_bytes;                // its vectors of doubles: 16, 32 or 64 bytes (W lanes)
  int vectors_per_block;           // 4 or 8: a block advances K = W * vectors_per_block rows
  std::uint64_t copies_up_to;      // the largest count for which it reads aligned copies of the
                                   // sum and difference tables (0: never); above it, the tables
  bool two_columns;                // whether the loop over the columns takes two per round
  bool reload_factors;             // whether every column loads its factors afresh (see block)
  std::uint64_t rows_alone_up_to;  // a block of at most this many rows goes row by row (see rows)
};

// The instruction set of a path as the kernels see it: its Shape and its vectors.
//   Vec     a GNU vector of doubles, shape.vector_bytes wide
//   Loose   the same vector with a double's alignment that may alias double: every load and store
//           goes through it, never through memcpy (see load below)
//   copies  whether it reads the aligned copies at some count
template <Shape path_shape>
struct VectorIsa {
  static constexpr Shape shape = path_shape;
  typedef double Vec __attribute__((vector_size(path_shape.vector_bytes)));
  typedef double Loose __attribute__((vector_size(path_shape.vector_bytes), aligned(8), may_alias));
  static constexpr bool copies = path_shape.copies_up_to > 0;
};

template <class Isa>
inline constexpr int lanes_of = sizeof(typename Isa::Vec) / sizeof(double);

// Whether a call of n coefficients reads the aligned copies (only above the constant count).
template <class Isa>
constexpr bool copies_for(std::uint64_t n) noexcept {
  return Isa::copies && n > fast::constant_tables_up_to && n <= Isa::shape.copies_up_to;
}

// Loads and stores are vector-typed on purpose. A 16-byte memcpy becomes a load of a 128-bit
// integer, and g++ 16 at -O3 (no -march) miscompiles such values once predictive commoning keeps
// them from one column to the next: it splits them into 64-bit halves and joins them again with
// an instruction whose low half is tied to its output, then deletes the reload of that low half as
// dead (lane 0 of a block came out wrong). Vector-typed loads stay doubles in vector registers
// from first to last, whatever the optimisation level.
template <class Isa>
inline typename Isa::Vec load(const double* p) noexcept {
  return *reinterpret_cast<const typename Isa::Loose*>(p);
}
template <class Isa>
inline void store(double* p, typename Isa::Vec v) noexcept {
  *reinterpret_cast<typename Isa::Loose*>(p) = v;
}

// Written out, so that compilers see a broadcast (a loop over the lanes becomes shuffles).
template <class Isa>
inline typename Isa::Vec splat(double x) noexcept {
  constexpr int W = lanes_of<Isa>;
  static_assert(W == 2 || W == 4 || W == 8);
  if constexpr (W == 2) return typename Isa::Vec{x, x};
  else if constexpr (W == 4) return typename Isa::Vec{x, x, x, x};
  else return typename Isa::Vec{x, x, x, x, x, x, x, x};
}

// 0, 1, 2, ...: the lanes of a vector.
struct LaneNumbers {
  double value[fast::max_lanes];
};
constexpr LaneNumbers make_lane_numbers() noexcept {
  LaneNumbers numbers{};
  for (std::uint64_t k = 0; k < fast::max_lanes; ++k) numbers.value[k] = static_cast<double>(k);
  return numbers;
}
constexpr LaneNumbers lane_numbers = make_lane_numbers();

// The per-index tables of one call: constants, or in the caller's workspace (fast_paths.h).
struct Tables {
  std::uint64_t n;
  const double* diagonal;    // diagonal[i] = L of row i, 1 <= i < n
  const double* sum;         // sum[h] = sum_factor(2h), 2 <= h < n
  const double* column;      // column[j] = column_factor(j), 3 <= j < n (if the ratio has one)
  const double* difference;  // difference[top - g] = difference_factor(2g), 1 <= g <= top
  std::uint64_t top;
  const double* row0;               // row0[q] = row0_factor(2q + 2), 2q + 2 < n
  const double* sum_copies;         // row m: sum[m .. m + W - 1], or null
  const double* difference_copies;  // row m: difference[m .. m + W - 1], or null
};

// One index at a time, for the constants.
struct FillOneByOne {
  template <class Factor>
  constexpr void operator()(double* out, std::uint64_t count, double first, double step, Factor factor) const noexcept {
    for (std::uint64_t q = 0; q < count; ++q) out[q] = factor(first + step * static_cast<double>(q));
  }
};

// A vector of indices at a time; each lane computes exactly what the scalar tail does.
template <class Isa>
struct FillByVectors {
  template <class Factor>
  void operator()(double* out, std::uint64_t count, double first, double step, Factor factor) const noexcept {
    using Vec = typename Isa::Vec;
    constexpr int W = lanes_of<Isa>;
    const Vec lane = load<Isa>(lane_numbers.value);
    std::uint64_t q = 0;
    for (; q + W <= count; q += W) {
      const Vec index = splat<Isa>(first) + splat<Isa>(step) * (splat<Isa>(static_cast<double>(q)) + lane);
      store<Isa>(out + q, factor(index));
    }
    FillOneByOne{}(out + q, count - q, first + step * static_cast<double>(q), step, factor);
  }
};

// Where the tables of one call are written.
struct TablePlaces {
  double* diagonal;
  double* sum;
  double* column;
  double* difference;
  double* row0;
};

// What every table holds before the chain of L runs over the diagonal factors: out[q] =
// factor(first + step * q) for q < count (the indices are exact integers in float64). The one
// definition that the constants and the workspace are both written from.
enum class Table { diagonal, row0, sum, column, difference };
struct TableFill {
  double* out;
  std::uint64_t count;
  double first, step;
};
template <class Steps>
constexpr TableFill fill_of(Table table, std::uint64_t n, const TablePlaces& at) noexcept {
  const std::uint64_t top = n / 2;
  switch (table) {
    case Table::diagonal: return {at.diagonal + 1, n - 1, 1.0, 1.0};
    case Table::row0: return {at.row0, (n - 1) / 2, 2.0, 2.0};
    case Table::sum: return {at.sum + 2, n > 2 ? n - 2 : 0, 4.0, 2.0};
    case Table::column: return {at.column + 3, Steps::has_column_factor && n > 3 ? n - 3 : 0, 3.0, 1.0};
    case Table::difference: return {at.difference, top, d(2 * top), -2.0};
  }
  return {};
}
template <class Steps, Table table>
struct FactorOf {
  template <class T>
  constexpr T operator()(T index) const noexcept {
    if constexpr (table == Table::diagonal) return Steps::diagonal_factor(index);
    else if constexpr (table == Table::row0) return Steps::row0_factor(index);
    else if constexpr (table == Table::sum) return Steps::sum_factor(index);
    else if constexpr (table == Table::difference) return Steps::difference_factor(index);
    else if constexpr (Steps::has_column_factor) return Steps::column_factor(index);
    else return index;  // no column table: its count is 0
  }
};
// Fills `table` through fill(out, count, first, step, factor).
template <class Steps, Table table, class Fill>
constexpr void fill_table(std::uint64_t n, const TablePlaces& at, Fill fill) noexcept {
  const TableFill f = fill_of<Steps>(table, n, at);
  fill(f.out, f.count, f.first, f.step, FactorOf<Steps, table>{});
}
// Lanes that have not started yet, or lie below the matrix, read up to a block's width past the
// ends of sum and difference; the values are never used.
constexpr void write_pads(std::uint64_t n, const TablePlaces& at) noexcept {
  for (std::uint64_t q = n; q < n + fast::table_pad; ++q) at.sum[q] = 1.0;
  for (std::uint64_t q = n / 2; q < n / 2 + fast::table_pad; ++q) at.difference[q] = 1.0;
}

// The tables for n coefficients, one after the other: the divisions first, then the one chain,
// L, over its factors. For the constants.
template <class Steps>
constexpr void write_tables(std::uint64_t n, const TablePlaces& at) noexcept {
  fill_table<Steps, Table::diagonal>(n, at, FillOneByOne{});
  fill_table<Steps, Table::row0>(n, at, FillOneByOne{});
  fill_table<Steps, Table::sum>(n, at, FillOneByOne{});
  fill_table<Steps, Table::column>(n, at, FillOneByOne{});
  fill_table<Steps, Table::difference>(n, at, FillOneByOne{});
  write_pads(n, at);
  double l = 1.0;
  for (std::uint64_t i = 1; i < n; ++i) at.diagonal[i] = l = Steps::diagonal(l, at.diagonal[i]);
}

// One table filled a little at a time, two indices per step with 16-byte vectors, the rest one
// by one at the end: the same values as FillByVectors and FillOneByOne.
template <class Factor>
struct FillCursor {
  double* out;
  std::uint64_t count;
  double first, step;
  Factor factor;
  std::uint64_t q = 0;
  typedef double Pair __attribute__((vector_size(16)));
  typedef double LoosePair __attribute__((vector_size(16), aligned(8), may_alias));
  // Two more entries; false once fewer than two are left.
  bool advance() noexcept {
    if (q + 2 > count) return false;
    const Pair index = Pair{first, first} + Pair{step, step} * (Pair{d(q), d(q)} + Pair{0.0, 1.0});
    *reinterpret_cast<LoosePair*>(out + q) = factor(index);
    q += 2;
    return true;
  }
  void finish() noexcept { FillOneByOne{}(out + q, count - q, first + step * d(q), step, factor); }
};
template <class Steps, Table table>
FillCursor<FactorOf<Steps, table>> fill_cursor(std::uint64_t n, const TablePlaces& at) noexcept {
  const TableFill f = fill_of<Steps>(table, n, at);
  return {f.out, f.count, f.first, f.step, {}};
}

// Up to this count the tables are constants, made when the library is compiled by the same
// steps, and a call computes none of them: that is what makes small counts quick.
inline constexpr std::uint64_t constant_count = fast::constant_tables_up_to;

template <class Steps>
struct ConstantTables {
  static constexpr std::uint64_t top = constant_count / 2;
  double diagonal[constant_count];
  double sum[constant_count + fast::table_pad];
  double column[constant_count];
  double difference[top + fast::table_pad];  // reversed from top, as in Tables
  double row0[top];
};

template <class Steps>
constexpr ConstantTables<Steps> make_constant_tables() noexcept {
  ConstantTables<Steps> c{};
  write_tables<Steps>(constant_count, {c.diagonal, c.sum, c.column, c.difference, c.row0});
  return c;
}

template <class Steps>
inline constexpr ConstantTables<Steps> constant_tables = make_constant_tables<Steps>();

// Where the tables for n > constant_count lie in the workspace (fast_paths.h), in doubles from its
// 64-byte aligned start.
struct Layout {
  std::uint64_t diagonal, sum, column, difference, row0, sum_copies, difference_copies;
};
template <class Isa>
constexpr Layout layout(std::uint64_t n) noexcept {
  using fast::whole_lines;
  const std::uint64_t top = n / 2;
  Layout at{};
  at.diagonal = 0;
  at.sum = at.diagonal + whole_lines(n);
  at.column = at.sum + whole_lines(n + fast::table_pad);
  at.difference = at.column + whole_lines(n);
  at.row0 = at.difference + whole_lines(top + fast::table_pad);
  at.sum_copies = at.row0 + whole_lines(top);
  at.difference_copies = at.sum_copies + lanes_of<Isa> * (n + fast::max_block_rows);
  return at;
}

// The aligned copy of a table, row m holding table[m], ..., table[m + W - 1] for m < rows,
// written a few rows at a time behind the table's fill: a row once the entries it reads were
// written `lag` entries ago, so that its load finds those stores done.
template <class Isa>
struct CopyCursor {
  const double* table;
  double* copies;
  std::uint64_t rows;
  std::uint64_t m = 0;
  static constexpr std::uint64_t lag = 64;
  static constexpr std::uint64_t W = lanes_of<Isa>;
  void write_row() noexcept {
    store<Isa>(copies + W * m, load<Isa>(table + m));
    ++m;
  }
  // table[0 .. filled) is written; at most `budget` rows.
  void follow(std::uint64_t filled, int budget) noexcept {
    for (; budget > 0 && m < rows && m + W + lag <= filled; --budget) write_row();
  }
  void finish() noexcept {
    while (m < rows) write_row();
  }
};

// write_tables, and the aligned copies where the path reads them, for the workspace in less time
// than one after the other: the chain of L waits on each of its divisions (or multiplications),
// which leaves the divider and the stores idle most of the time, so the other tables are filled in
// the same loop, two 2-lane vectors per step of the chain, and their copies follow the fill, two
// rows per step. Every entry is the same float64 as write_tables gives.
template <class Steps, class Isa>
void write_tables_overlapped(std::uint64_t n, double* work, const Layout& at) noexcept {
  const std::uint64_t top = n / 2;
  const TablePlaces places{work + at.diagonal, work + at.sum, work + at.column, work + at.difference, work + at.row0};
  fill_table<Steps, Table::diagonal>(n, places, FillByVectors<Isa>{});
  auto rows0 = fill_cursor<Steps, Table::row0>(n, places);
  auto sums = fill_cursor<Steps, Table::sum>(n, places);
  auto columns = fill_cursor<Steps, Table::column>(n, places);
  auto differences = fill_cursor<Steps, Table::difference>(n, places);
  // Without copies both have no rows (and the workspace no room for them).
  const bool copied = copies_for<Isa>(n);
  CopyCursor<Isa> sum_copies{places.sum, copied ? work + at.sum_copies : nullptr,
                             copied ? n + fast::max_block_rows : 0};
  CopyCursor<Isa> difference_copies{places.difference, copied ? work + at.difference_copies : nullptr,
                                    copied ? top + fast::max_block_rows : 0};
  const auto advance = [&]() noexcept {
    return rows0.advance() || sums.advance() || columns.advance() || differences.advance();
  };
  double l = 1.0;
  for (std::uint64_t i = 1; i < n; ++i) {
    places.diagonal[i] = l = Steps::diagonal(l, places.diagonal[i]);
    if (advance()) advance();
    if constexpr (Isa::copies) {
      sum_copies.follow(2 + sums.q, 2);
      difference_copies.follow(differences.q, 2);
    }
  }
  while (advance()) {
  }
  rows0.finish();
  sums.finish();
  columns.finish();
  differences.finish();
  write_pads(n, places);
  sum_copies.finish();
  difference_copies.finish();
}

// fast::Prepare: the tables for n coefficients, into the 64-byte aligned workspace.
template <class Steps, class Isa>
void prepare(std::uint32_t count, double* work) noexcept {
  const std::uint64_t n = count;
  if (n <= constant_count) return;
  write_tables_overlapped<Steps, Isa>(n, work, layout<Isa>(n));
}

// The tables for n coefficients: the constants, or else those prepare wrote into `work`.
template <class Steps, class Isa>
Tables tables_for(std::uint64_t n, const double* work) noexcept {
  const std::uint64_t top = n / 2;
  if (n <= constant_count) {
    const ConstantTables<Steps>& c = constant_tables<Steps>;
    return {n, c.diagonal, c.sum, c.column, c.difference + (c.top - top), top, c.row0, nullptr, nullptr};
  }
  const Layout at = layout<Isa>(n);
  return {n,
          work + at.diagonal,
          work + at.sum,
          work + at.column,
          work + at.difference,
          top,
          work + at.row0,
          copies_for<Isa>(n) ? work + at.sum_copies : nullptr,
          copies_for<Isa>(n) ? work + at.difference_copies : nullptr};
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

// The rows i0, i0 + 2, ..., i0 + 2(K - 1) that lie below n, in V vectors of lanes (K = W V),
// reading the sum and difference factors from their aligned copies or (Copies false) the tables.
template <class Steps, class Isa, bool Copies, int V>
void block(const Tables& t, std::uint64_t i0, const double* x, double* y) noexcept {
  using Vec = typename Isa::Vec;
  constexpr int W = lanes_of<Isa>;
  constexpr std::uint64_t K = W * V;
  // Lane k of vector v reads sum[h + W v + k] and difference[g + W v + k], where h = (i0 + j)/2
  // and g = top - (j - i0)/2: element e of a table is at e, or at row e of its copy.
  constexpr std::uint64_t step = Copies ? W : 1;  // per column, up for sum, down for difference
  constexpr std::uint64_t across = W * step;      // per vector
  const double* const sums = Copies ? t.sum_copies : t.sum;
  const double* const differences = Copies ? t.difference_copies : t.difference;
  const std::uint64_t n = t.n;
  Vec e[V]{}, s[V]{};
  for (int v = 0; v < V; ++v)
    for (int w = 0; w < W; ++w) {
      const std::uint64_t r = i0 + 2 * static_cast<std::uint64_t>(v * W + w);
      e[v][w] = r < n ? t.diagonal[r] : 1.0;
      s[v][w] = r < n ? t.diagonal[r] * x[r] : 0.0;
    }
  // Both start at column j = i0 + 2: h = i0 + 1, g = top - 1.
  std::uint64_t sum = (i0 + 1) * step;
  std::uint64_t difference = (t.top - 1) * step;
  std::uint64_t j = i0 + 2;
  // The triangle's edge: in column j the lanes k < (j - i0)/2 have started. Vectors whose lanes
  // have all started take the step, the one that is partly started takes it in those lanes only,
  // and the ones after it wait.
  for (; j < i0 + 2 * K && j < n; j += 2, sum += step, difference -= step) {
    const std::uint64_t begun = (j - i0) / 2;
    const Vec xj = splat<Isa>(x[j]);
    const Vec column = Steps::has_column_factor ? splat<Isa>(t.column[j]) : Vec{};
    for (int v = 0; v < V; ++v) {
      const std::uint64_t first = static_cast<std::uint64_t>(v) * W;
      if (first >= begun) break;
      const Vec ev = e[v] * Steps::ratio(load<Isa>(sums + sum + v * across), column,
                                         load<Isa>(differences + difference + v * across));
      const Vec sv = (ev * xj) + s[v];
      if (first + W <= begun) {
        e[v] = ev;
        s[v] = sv;
      } else {
        const auto on = load<Isa>(lane_numbers.value) < splat<Isa>(static_cast<double>(begun - first));
        e[v] = on ? ev : e[v];
        s[v] = on ? sv : s[v];
      }
    }
  }
  const auto column_step = [&](std::uint64_t j, std::uint64_t sum, std::uint64_t difference) noexcept {
    // An empty asm that "changes" the offsets hides from the compiler that a vector of this column
    // is that of a neighbour vector some columns back, so it loads each one afresh instead of
    // keeping them in registers (predictive commoning), which with 16 registers spills.
    if constexpr (Isa::shape.reload_factors) asm("" : "+r"(sum), "+r"(difference));
    const Vec xj = splat<Isa>(x[j]);
    const Vec column = Steps::has_column_factor ? splat<Isa>(t.column[j]) : Vec{};
    for (int v = 0; v < V; ++v) {
      e[v] = e[v] *
             Steps::ratio(load<Isa>(sums + sum + v * across), column, load<Isa>(differences + difference + v * across));
      s[v] = (e[v] * xj) + s[v];
    }
  };
  if constexpr (Isa::shape.two_columns) {
    // Two columns per round of the loop; each lane still takes its columns in order.
#pragma GCC unroll 2
    for (; j < n; j += 2, sum += step, difference -= step) column_step(j, sum, difference);
  } else {
    for (; j < n; j += 2, sum += step, difference -= step) column_step(j, sum, difference);
  }
  for (int v = 0; v < V; ++v)
    for (int w = 0; w < W; ++w)
      if (const std::uint64_t r = i0 + 2 * static_cast<std::uint64_t>(v * W + w); r < n) y[r] = s[v][w];
}

// A block of up to K = W * vectors_per_block rows from i0 that is cut short at n takes as few vectors
// as hold its rows, so that small counts pay for no more lanes than they use.
template <class Steps, class Isa, bool Copies>
void vector_block(const Tables& t, std::uint64_t i0, std::uint64_t rows, const double* x, double* y) noexcept {
  constexpr std::uint64_t W = lanes_of<Isa>;
  if (rows <= W) {
    block<Steps, Isa, Copies, 1>(t, i0, x, y);
  } else if (rows <= 2 * W) {
    block<Steps, Isa, Copies, 2>(t, i0, x, y);
  } else if (Isa::shape.vectors_per_block == 4 || rows <= 4 * W) {
    block<Steps, Isa, Copies, 4>(t, i0, x, y);
  } else {
    if constexpr (Isa::shape.vectors_per_block == 8) block<Steps, Isa, Copies, 8>(t, i0, x, y);
  }
}

// fast::Rows: the blocks and row 0 of one part (split.h).
template <class Steps, class Isa>
void rows(std::uint32_t count, const double* x, double* y, const double* work, std::uint32_t part,
          std::uint32_t parts) noexcept {
  constexpr std::uint64_t K = lanes_of<Isa> * Isa::shape.vectors_per_block;
  static_assert(K <= fast::max_block_rows && lanes_of<Isa> <= fast::max_lanes);
  static_assert(Isa::shape.vectors_per_block == 4 || Isa::shape.vectors_per_block == 8);
  if (count == 0) return;
  const Tables t = tables_for<Steps, Isa>(count, work);
  const bool copies = t.sum_copies != nullptr;
  // Up to `scalar_rows` rows a vector block costs more than it saves: its lanes are gathered and
  // scattered through memory, which stalls store forwarding, while rows on their own overlap in
  // the out-of-order core (the files of the paths give the figures).
  constexpr std::uint64_t scalar_rows = Isa::shape.rows_alone_up_to;
  static_assert(scalar_rows < K);
  if (parts == 1 && t.n <= 2 * scalar_rows + 1) {  // every row on its own: skip the dealing
    for (std::uint64_t r = 1; r < t.n; ++r) y[r] = single_row<Steps>(t, r, x);
    y[0] = first_row<Steps>(t, x);
    return;
  }
  for_each_unit(
      t.n, K, part, parts,
      [&](std::uint64_t i0) noexcept {
        const std::uint64_t left = (t.n - i0 + 1) / 2;  // rows from i0 on: this block's if below K
        if (left <= scalar_rows) {
          for (std::uint64_t r = i0; r < t.n; r += 2) y[r] = single_row<Steps>(t, r, x);
        } else if (copies) {
          vector_block<Steps, Isa, true>(t, i0, left, x, y);
        } else {
          vector_block<Steps, Isa, false>(t, i0, left, x, y);
        }
      },
      [&]() noexcept { y[0] = first_row<Steps>(t, x); });
}

// The fast::Path of a shape.
template <Shape shape>
constexpr fast::Path path_of() noexcept {
  using Isa = VectorIsa<shape>;
  return {Isa::copies ? static_cast<std::uint64_t>(lanes_of<Isa>) : 0,
          shape.copies_up_to,
          {prepare<Dct2dltSteps, Isa>, rows<Dct2dltSteps, Isa>},
          {prepare<Dlt2dctSteps, Isa>, rows<Dlt2dctSteps, Isa>}};
}

}  // namespace
}  // namespace kavo

#endif  // KAVO_KERNELS_FAST_IMPL_H
