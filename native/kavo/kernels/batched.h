// Batched conversions: many coefficient vectors of one length n converted at once, with exactly
// the bits of dct2dlt_kernel / dlt2dct_kernel for every vector. Plain C++: no interpreter, no
// NumPy.
//
// Layout: the m vectors are the columns of a row-major n x m matrix: element j of vector v is
// x[j * ldx + v] (ldx >= m), and its result goes to y[j * ldy + v]. So element j of all vectors is
// contiguous, and the vectors run side by side in the lanes of the vector unit, while each entry
// of the conversion matrix is made once per group of vectors instead of once per vector.
//
// One call is made in two steps: batched_workspace(n) doubles are prepared once by
// *_batched_prepare (which also records the code path, kernel_target(), that the calls use), then
// *_batched computes parts of the rows, from any number of threads at once: the parts
// 0 .. parts-1 together write every element y[j * ldy + v] (j < n, v < m) exactly once, with
// parts of about equal work. Nothing else of y is written, x is only read, and x and y must not
// overlap. The result does not depend on `parts`, on the path or on the thread.
#ifndef KAVO_KERNELS_BATCHED_H
#define KAVO_KERNELS_BATCHED_H

#include <cstddef>
#include <cstdint>

namespace kavo {

// The doubles a workspace for n coefficients holds (about 3.5 n), the same for both directions.
std::size_t batched_workspace(std::uint32_t n) noexcept;

// Fills `work` (batched_workspace(n) doubles, best aligned to 64 bytes) for one direction. A
// workspace prepared by one function is only for the matching *_batched.
void dct2dlt_batched_prepare(std::uint32_t n, double* work) noexcept;
void dlt2dct_batched_prepare(std::uint32_t n, double* work) noexcept;

// Part `part` of `parts` (part < parts) of the conversion of the m vectors of x into y: DCT-side
// coefficients to Legendre coefficients (dct2dlt) or back (dlt2dct).
void dct2dlt_batched(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
                     const double* work, std::uint32_t part, std::uint32_t parts) noexcept;
void dlt2dct_batched(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
                     const double* work, std::uint32_t part, std::uint32_t parts) noexcept;

// The most parts worth asking for: one per block of rows (two blocks for n <= 32).
std::uint32_t batched_parts(std::uint32_t n) noexcept;

}  // namespace kavo

#endif  // KAVO_KERNELS_BATCHED_H
