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

#include <cstdint>

namespace kavo {

// output = D * input: DCT-side coefficients in, Legendre coefficients out.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept;
// output = N * input: Legendre coefficients in, DCT-side coefficients out.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept;

// The straightforward loop nests, one row after the other. The kernels above give exactly
// their bits; these stay as the reference they are checked against.
void dct2dlt_reference(std::uint32_t n, const double* input, double* output) noexcept;
void dlt2dct_reference(std::uint32_t n, const double* input, double* output) noexcept;

}  // namespace kavo

#endif  // KAVO_KERNELS_KERNELS_H
