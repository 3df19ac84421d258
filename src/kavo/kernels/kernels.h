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

// output = D * input: DCT-side coefficients in, Legendre coefficients out. The fastest path the
// processor has (see kernel_target below); the same bits as dct2dlt_reference.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept;
// output = N * input: Legendre coefficients in, DCT-side coefficients out. The same bits as
// dlt2dct_reference.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept;

// The straightforward loop nests, one row after the other, with constant working memory.
void dct2dlt_reference(std::uint32_t n, const double* input, double* output) noexcept;
void dlt2dct_reference(std::uint32_t n, const double* input, double* output) noexcept;

// The code paths of the fast kernels, lowest first. Each gives the same bits.
enum class KernelTarget : int {
  reference = 0,  // the reference loop nests
  portable = 1,   // 128-bit vectors, any processor
  avx2 = 2,       // 256-bit vectors, x86-64 with AVX2
  avx512 = 3,     // 512-bit vectors, x86-64 with AVX-512F
};

// The name of a target ("reference", "portable", "avx2", "avx512").
const char* kernel_target_name(KernelTarget target) noexcept;
// Whether this build and this processor can run `target`.
bool kernel_target_supported(KernelTarget target) noexcept;
// The path the kernels take: the best supported one, unless the environment variable
// KAVO_KERNEL_TARGET, read at the first call, names a supported lower one, or
// force_kernel_target chose one since.
KernelTarget kernel_target() noexcept;
// Makes the kernels take `target` from now on, in every thread. Returns false and changes
// nothing when `target` is not supported.
bool force_kernel_target(KernelTarget target) noexcept;

}  // namespace kavo

#endif  // KAVO_KERNELS_KERNELS_H
