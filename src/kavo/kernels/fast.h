// The fast kernels of each instruction set, and the workspace they share. Internal to the
// kernels library: kernels.cpp picks one per call.
#ifndef KAVO_KERNELS_FAST_H
#define KAVO_KERNELS_FAST_H

#include <cstdint>

namespace kavo {
namespace fast {

// The most rows one block of a fast kernel advances side by side (vector lanes times vectors).
inline constexpr std::uint64_t max_block_rows = 32;

// The doubles one call needs, laid out as: the diagonal entries (n), the factors by index sum
// (n), the factors by column (n) and the factors by index difference (n/2, then padding).
inline constexpr std::uint64_t workspace_size(std::uint64_t n) noexcept {
  return 3 * n + n / 2 + max_block_rows + 1;
}

// Each gives exactly the bits of dct2dlt_reference or dlt2dct_reference; `work` holds
// workspace_size(n) doubles that the call overwrites.
using Kernel = void (*)(std::uint32_t n, const double* input, double* output, double* work) noexcept;

void dct2dlt_portable(std::uint32_t n, const double* input, double* output, double* work) noexcept;
void dlt2dct_portable(std::uint32_t n, const double* input, double* output, double* work) noexcept;
#if defined(KAVO_KERNELS_AVX2)
void dct2dlt_avx2(std::uint32_t n, const double* input, double* output, double* work) noexcept;
void dlt2dct_avx2(std::uint32_t n, const double* input, double* output, double* work) noexcept;
#endif

}  // namespace fast
}  // namespace kavo

#endif  // KAVO_KERNELS_FAST_H
