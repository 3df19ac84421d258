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

// The rows of each parity are dealt to parts in blocks of block_rows (batched_parts: one part per
// block at most). The rows a part has of one parity advance together in panels of up to
// panel_rows rows, their columns in tiles of tile_columns, their vectors in groups of
// group_lanes. A panel's running sums (panel_rows x group_lanes) and a tile of its entries
// (tile_columns x panel_rows) stay in the level-2 cache, and the input that the rows of a panel
// read together, a few vectors of lanes of every column of the tile, in the level-1 cache while
// every row uses it: so each line of the input comes from the outer caches once per panel. Larger
// panels read the input less often, but their tiles of entries leave the level-2 cache; 72 rows
// (a multiple of every path's rows of running sums, 2, 6 and 8) by 72 columns ran 10 % quicker
// than 16 by 128 and 96 by 96 on a Zen 3, 64 vectors of 2048 and 16384 coefficients.
inline constexpr std::uint64_t block_rows = 16;
inline constexpr std::uint64_t panel_rows = 72;
// Below long_from coefficients the input of a group fits the level-2 cache, and panels of
// short_panel_rows rows do better: a panel's first tile makes, and leaves out, the entries of
// its rows before they start (256 x 256: 0.97 of the time of panels of 72).
inline constexpr std::uint64_t short_panel_rows = 24, long_from = 1024;
inline constexpr std::uint64_t tile_columns = 72;
inline constexpr std::uint64_t group_lanes = 64;

// The workspace: a header (the path, the direction), then the per-index tables, each padded so
// that the lanes of a panel's last rows, which may lie past n, read defined values:
//   diagonal[i]    the diagonal entry of row i (1 <= i < n), then 1.0 to n + 2 panel_rows
//   sum[h]         sum_factor(2h) (2 <= h < n), then 1.0 to n + panel_rows
//   column[j]      column_factor(j) (3 <= j < n)
//   difference[t]  difference_factor(2 (top - t)) (t < top = n/2), then 1.0 to top + panel_rows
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
  l.sum = l.diagonal + padded(n + 2 * panel_rows);
  l.column = l.sum + padded(n + panel_rows);
  l.difference = l.column + padded(n + 3);
  l.row0 = l.difference + padded(top + panel_rows);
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

// Calls panel(first_row, rows) for the panels of part `part`: rows first_row, first_row + 2, ...
// (rows of them, all below n). The blocks, ordered by their first row (0, 1, 2 block_rows,
// 2 block_rows + 1, ...; so by falling work), go to the parts in runs: part p takes those whose
// middle falls into the p-th of `parts` equal shares of the total work, so no part gets more
// than its share and half a block, and each part's blocks of one parity are consecutive rows.
// These go in panels of up to panel_rows rows (short_panel_rows below long_from).
template <class Panel>
void for_each_panel(std::uint64_t n, std::uint32_t part, std::uint32_t parts, Panel panel) noexcept {
  const auto first_of = [](std::uint64_t q) noexcept { return 2 * block_rows * (q / 2) + q % 2; };
  std::uint64_t blocks = 0;
  while (first_of(blocks) < n) ++blocks;
  std::uint64_t begin = 0, end = blocks;  // the part's blocks
  if (parts > 1) {
    const auto weight = [&](std::uint64_t q) noexcept { return block_rows * ((n - first_of(q) + 1) / 2); };
    std::uint64_t total = 0;
    for (std::uint64_t q = 0; q < blocks; ++q) total += weight(q);
    const std::uint64_t share = (total + parts - 1) / parts;
    begin = blocks;
    end = 0;
    std::uint64_t before = 0;
    for (std::uint64_t q = 0; q < blocks; ++q) {
      const std::uint64_t w = weight(q);
      if ((before + w / 2) / share == part) {
        begin = begin < q ? begin : q;
        end = q + 1;
      }
      before += w;
    }
  }
  // The part's rows of each parity, first[p] up to below[p], in panels of the two parities in turn.
  const std::uint64_t most = n < long_from ? short_panel_rows : panel_rows;
  std::uint64_t first[2] = {n, n}, below[2] = {0, 0};
  for (std::uint64_t q = begin; q < end; ++q) {
    const std::uint64_t p = q % 2, row = first_of(q);
    first[p] = first[p] < row ? first[p] : row;
    below[p] = row + 2 * block_rows < n ? row + 2 * block_rows : n;
  }
  while (first[0] < below[0] || first[1] < below[1])
    for (std::uint64_t p = 0; p < 2; ++p) {
      if (first[p] >= below[p]) continue;
      const std::uint64_t left = (below[p] - first[p] + 1) / 2, rows = left < most ? left : most;
      panel(first[p], rows);
      first[p] += 2 * rows;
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
