// What the paths of the batched kernels share: the workspace layout, the blocks of rows and how
// they are dealt to parts, and the path of each target. Internal to the kernels library.
//
// Its functions have internal linkage, as in steps.h: files compiled for other targets include
// this too.
#ifndef KAVO_KERNELS_BATCHED_PATHS_H
#define KAVO_KERNELS_BATCHED_PATHS_H

#include <cstddef>
#include <cstdint>

#include "kavo/target/list.h"

namespace kavo::batched {

// Rows of one parity advance together in blocks of block_rows, columns in tiles of tile_columns,
// vectors in groups of group_lanes: a block's running sums (block_rows x group_lanes), a tile of
// entries (tile_columns x block_rows) and the input that the rows of a block read together, a
// few vectors of lanes of every column of the tile, stay in the level-1 cache together (8 + 16 +
// 8 KiB for AVX2's 8 lanes). Long tiles keep the work per stored running sum large.
inline constexpr std::uint64_t block_rows = 16;
inline constexpr std::uint64_t tile_columns = 128;
inline constexpr std::uint64_t group_lanes = 64;
static_assert(tile_columns >= block_rows, "a block's first tile holds the triangle of all its rows");

// The workspace: a header (the path, the direction), then the per-index tables, each padded so
// that the lanes of a block's last rows, which may lie past n, read defined values:
//   diagonal[i]    the diagonal entry of row i (1 <= i < n), then 1.0 to n + 2 block_rows
//   sum[h]         sum_factor(2h) (2 <= h < n), then 1.0 to n + block_rows
//   column[j]      column_factor(j) (3 <= j < n)
//   difference[t]  difference_factor(2 (top - t)) (t < top = n/2), then 1.0 to top + block_rows
//   row0[q]        row0_factor(2q + 2) (2q + 2 < n)
// The first entries of sum and column, never used by a row, are 1.0 too.
inline constexpr std::uint64_t header_size = 8;

struct Layout {
  std::uint64_t diagonal, sum, column, difference, row0, size;
};

namespace {
constexpr std::uint64_t padded(std::uint64_t count) noexcept { return (count + 7) / 8 * 8; }
constexpr Layout layout(std::uint64_t n) noexcept {
  const std::uint64_t top = n / 2;
  Layout l{};
  l.diagonal = header_size;
  l.sum = l.diagonal + padded(n + 2 * block_rows);
  l.column = l.sum + padded(n + block_rows);
  l.difference = l.column + padded(n + 3);
  l.row0 = l.difference + padded(top + block_rows);
  l.size = l.row0 + padded(top + 1);
  return l;
}
}  // namespace

// The header's entries.
inline constexpr std::uint64_t header_target = 0;     // the number of the target (target::index)
inline constexpr std::uint64_t header_direction = 1;  // 1.0 for dct2dlt, 2.0 for dlt2dct

struct Tables {
  std::uint64_t n, top;
  const double* diagonal;
  const double* sum;
  const double* column;
  const double* difference;
  const double* row0;
};
namespace {

inline Tables tables(std::uint64_t n, const double* work) noexcept {
  const Layout l = layout(n);
  return {n, n / 2, work + l.diagonal, work + l.sum, work + l.column, work + l.difference, work + l.row0};
}

// Calls block(first_row) for the blocks of part `part`: the blocks, ordered by their first row
// (0, 1, 2 block_rows, 2 block_rows + 1, ...; so by falling work), are dealt out to the parts
// back and forth (0, 1, .., parts-1, parts-1, .., 0, 0, 1, ...), which evens out the work.
template <class Block>
void for_each_block(std::uint64_t n, std::uint32_t part, std::uint32_t parts, Block block) noexcept {
  std::uint64_t q = 0;
  for (std::uint64_t first = 0; first < n; first += (first % 2 == 0 ? 1 : 2 * block_rows - 1), ++q) {
    const std::uint64_t round = q / parts, place = q % parts;
    if ((round % 2 == 0 ? place : parts - 1 - place) == part) block(first);
  }
}

}  // namespace

// The batched kernel of one direction on one path, as batched.h describes it.
using Kernel = void (*)(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
                        const double* work, std::uint32_t part, std::uint32_t parts) noexcept;
struct Path {
  Kernel dct2dlt;
  Kernel dlt2dct;
};

// The path of each target, PathOf<t>::path: the reference in batched.cpp, the vector paths in
// batched_<target>.cpp (batched_impl.h), each defined where this build compiles its target
// (target::compiled).
template <target::Target t>
struct PathOf {
  static const Path path;
};
#define KAVO_BATCHED_PATH(t) \
  template <>                \
  const Path PathOf<target::Target::t>::path;
KAVO_TARGET_EACH(KAVO_BATCHED_PATH)
#undef KAVO_BATCHED_PATH

}  // namespace kavo::batched

#endif  // KAVO_KERNELS_BATCHED_PATHS_H
