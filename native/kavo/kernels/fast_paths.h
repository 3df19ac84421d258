// The code paths of the direct kernels, one per target, and the tables they share. Internal to
// the kernels library: kernels.cpp picks one path per call (or per prepared workspace, for the
// row split).
//
// Its functions have internal linkage, as in steps.h: the files compiled for other targets include
// this too, and an inline function merged across them could run instructions the processor lacks.
#ifndef KAVO_KERNELS_FAST_PATHS_H
#define KAVO_KERNELS_FAST_PATHS_H

#include <cstdint>

#include "kavo/target/list.h"

namespace kavo {
namespace fast {

// The most rows one block of a path advances side by side (vector lanes times vectors), and the
// most lanes of a vector.
inline constexpr std::uint64_t max_block_rows = 64;
inline constexpr std::uint64_t max_lanes = 8;

// Up to this count the fast paths take their tables from constants and need no workspace.
inline constexpr std::uint64_t constant_tables_up_to = 256;

// Every table starts on a 64-byte boundary: its length is rounded up to whole cache lines.
inline constexpr std::uint64_t line_doubles = 8;
namespace {
constexpr std::uint64_t whole_lines(std::uint64_t doubles) noexcept {
  return (doubles + line_doubles - 1) / line_doubles * line_doubles;
}
}  // namespace

// The tables of one call, in this order from a 64-byte aligned start (fast_impl.h, Tables):
//   diagonal   n           the diagonal entries
//   sum        n + pad     the factors by index sum
//   column     n           the factors by column
//   difference n/2 + pad   the factors by index difference, in descending order
//   row0       n/2         the row-0 factors
// and, for a path that reads aligned copies at this count (copies > 0 lanes, n <= copies_up_to),
// row m of
//   sum copies        (n + max_block_rows) rows of `copies` doubles: sum[m], ..., sum[m + copies - 1]
//   difference copies (n/2 + max_block_rows) rows, likewise.
// A block reads up to its width past the ends of sum and difference (lanes whose rows have not
// started or do not exist); the padding holds 1.0 there.
inline constexpr std::uint64_t table_pad = max_block_rows + max_lanes;
namespace {
constexpr std::uint64_t plain_table_size(std::uint64_t n) noexcept {
  const std::uint64_t top = n / 2;
  return whole_lines(n) * 2 + whole_lines(n + table_pad) + whole_lines(top + table_pad) + whole_lines(top);
}
constexpr std::uint64_t table_size(std::uint64_t n, std::uint64_t copies) noexcept {
  const std::uint64_t top = n / 2;
  return plain_table_size(n) + copies * (n + max_block_rows + top + max_block_rows);
}
}  // namespace

// One direction of the conversion on one path, in two steps:
//   prepare(n, tables): writes the tables for n coefficients (64-byte aligned, table_size(n,
//     copies_at(path, n)) doubles); for a fast path with n <= constant_tables_up_to it writes nothing.
//   rows(n, x, y, tables, part, parts): the output rows of part `part` of `parts` (split.h),
//     from the prepared tables (null where prepare wrote nothing). Parts may run at once.
// Each gives exactly the bits of dct2dlt_reference or dlt2dct_reference.
using Prepare = void (*)(std::uint32_t n, double* tables) noexcept;
using Rows = void (*)(std::uint32_t n, const double* x, double* y, const double* tables, std::uint32_t part,
                      std::uint32_t parts) noexcept;
struct Direction {
  Prepare prepare;
  Rows rows;
};

// One code path of both directions.
struct Path {
  std::uint64_t copies;        // lanes of the aligned table copies it reads above the constant count (0: none)
  std::uint64_t copies_up_to;  // ... up to this count; above it, the tables themselves
  Direction dct2dlt;
  Direction dlt2dct;
};

// The copies' lanes a call of n coefficients on `path` reads, for table_size.
namespace {
constexpr std::uint64_t copies_at(const Path& path, std::uint64_t n) noexcept {
  return n <= path.copies_up_to ? path.copies : 0;
}
}  // namespace

// The path of each target, PathOf<t>::path: the reference loop nests split by rows in
// reference.cpp, the vector paths in fast_<target>.cpp (fast_impl.h), each defined where this
// build compiles its target (target::compiled).
template <target::Target t>
struct PathOf {
  static const Path path;
};
#define KAVO_FAST_PATH(t) \
  template <>             \
  const Path PathOf<target::Target::t>::path;
KAVO_TARGET_EACH(KAVO_FAST_PATH)
#undef KAVO_FAST_PATH

}  // namespace fast
}  // namespace kavo

#endif  // KAVO_KERNELS_FAST_PATHS_H
