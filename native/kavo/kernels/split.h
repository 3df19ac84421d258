// Which rows each part of a conversion computes, for every path (the row split of kernels.h).
//
// The rows form units: for each parity (rows 1, 3, 5, ... and rows 2, 4, 6, ...) blocks of
// `block_rows` consecutive rows of that parity, the last one cut short at n, and row 0 on its
// own. A unit weighs what its block costs, block_rows lanes times its columns; the units are
// dealt in order of falling weight (the blocks of both parities by their first row, row 0 last),
// and part p takes those whose middle falls into the p-th of `parts` equal shares of the total.
// So every unit goes to exactly one part, contiguous runs of units to each, and no part gets
// more than its share and half a unit.
#ifndef KAVO_KERNELS_SPLIT_H
#define KAVO_KERNELS_SPLIT_H

#include <cstdint>

namespace kavo {
namespace {

// Calls block(i0) for the blocks of part `part` (rows i0, i0 + 2, ..., below n) and row0() if
// row 0 is in it. n >= 1, part < parts.
template <class Block, class Row0>
void for_each_unit(std::uint64_t n, std::uint64_t block_rows, std::uint32_t part, std::uint32_t parts, Block block,
                   Row0 row0) noexcept {
  const auto next = [&](std::uint64_t i0) noexcept { return i0 + (i0 % 2 == 1 ? 1 : 2 * block_rows - 1); };
  if (parts == 1) {  // the whole, without the divisions
    for (std::uint64_t i0 = 1; i0 < n; i0 = next(i0)) block(i0);
    row0();
    return;
  }
  const auto weight = [&](std::uint64_t i0) noexcept { return block_rows * ((n - i0 + 1) / 2); };
  std::uint64_t total = (n + 1) / 2;  // row 0
  for (std::uint64_t i0 = 1; i0 < n; i0 = next(i0)) total += weight(i0);
  const std::uint64_t share = (total + parts - 1) / parts;
  const auto owner = [&](std::uint64_t before, std::uint64_t w) noexcept { return (before + w / 2) / share; };
  std::uint64_t before = 0;
  for (std::uint64_t i0 = 1; i0 < n; i0 = next(i0)) {
    const std::uint64_t w = weight(i0);
    if (owner(before, w) == part) block(i0);
    before += w;
  }
  if (owner(before, (n + 1) / 2) == part) row0();
}

}  // namespace
}  // namespace kavo

#endif  // KAVO_KERNELS_SPLIT_H
