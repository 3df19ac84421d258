// The two coefficient conversion kernels: DCT-side (Chebyshev) coefficients to Legendre
// coefficients and back, as O(n^2) products with upper-triangular matrices whose entries come
// from ratio recurrences. Plain C++: no interpreter, no NumPy.
//
// Contract shared by all four functions: `input` holds n float64 values that are only read,
// `output` holds n float64 values that are only written, and the two do not overlap. A call
// cannot fail, touches nothing when n == 0, and gives the same bits on every build: every
// step is one IEEE-754 binary64 operation, rounded to nearest, in a fixed order and grouping.
#ifndef KAVO_KERNELS_KERNELS_H
#define KAVO_KERNELS_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace kavo {

// output = D * input: DCT-side coefficients in, Legendre coefficients out. On the path of the
// target in force (kavo/target/target.h: the best this processor runs, unless lowered); the same
// bits as dct2dlt_reference.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept;
// output = N * input: Legendre coefficients in, DCT-side coefficients out. The same bits as
// dlt2dct_reference.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept;

// The straightforward loop nests, one row after the other, with constant working memory.
void dct2dlt_reference(std::uint32_t n, const double* input, double* output) noexcept;
void dlt2dct_reference(std::uint32_t n, const double* input, double* output) noexcept;

// One conversion split across threads: the caller sizes a workspace, prepares it once, then
// computes parts of the rows from any threads at once; the union of parts 0..parts-1 writes every
// output element exactly once, with the bits of dct2dlt_kernel. Parts of about equal work.
//   dct2dlt_split_workspace(n): the doubles `work` needs (0 when n < 6), for any target.
//   dct2dlt_split_prepare(n, work): the tables of the path of the target in force now; the path
//     is recorded in `work`, so every part takes it whatever the target is later.
//   dct2dlt_split_part(n, input, output, work, part, parts): the rows of part `part` (< parts)
//     from the prepared `work`, which it only reads (a copy of it will do); output elements of
//     other parts are not touched. A part >= parts, or of a workspace prepared for another n,
//     computes nothing.
std::size_t dct2dlt_split_workspace(std::uint32_t n) noexcept;  // doubles needed (may be 0)
void dct2dlt_split_prepare(std::uint32_t n, double* work) noexcept;
void dct2dlt_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept;
// ... and the same three for dlt2dct.
std::size_t dlt2dct_split_workspace(std::uint32_t n) noexcept;
void dlt2dct_split_prepare(std::uint32_t n, double* work) noexcept;
void dlt2dct_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept;

}  // namespace kavo

#endif  // KAVO_KERNELS_KERNELS_H
