// The fast kernels of each instruction set, and the workspace they share. Internal to the
// kernels library: kernels.cpp picks one per call.
#ifndef KAVO_KERNELS_FAST_H
#define KAVO_KERNELS_FAST_H

#include <cstdint>

namespace kavo {
namespace fast {

// The most rows one block of a fast kernel advances side by side (vector lanes times vectors).
inline constexpr std::uint64_t max_block_rows = 32;

// Up to this count the fast kernels take their tables from constants and need no workspace.
inline constexpr std::uint64_t constant_tables_up_to = 256;

// The doubles one call needs, laid out as: the diagonal entries (n), the factors by index sum
// (n), by column (n), by index difference (n/2, then a block's width of padding) and the
// row-0 factors (n/2).
inline constexpr std::uint64_t workspace_size(std::uint64_t n) noexcept {
  return 4 * n + max_block_rows + 1;
}

// The two fast kernels of one instruction set. Each gives exactly the bits of dct2dlt_reference
// or dlt2dct_reference; `work` holds workspace_size(n) doubles that the call overwrites (or is
// null, for n <= constant_tables_up_to).
using Kernel = void (*)(std::uint32_t n, const double* input, double* output, double* work) noexcept;
struct Kernels {
  Kernel dct2dlt;
  Kernel dlt2dct;
};

extern const Kernels portable;  // fast_portable.cpp
#if defined(KAVO_KERNELS_AVX2)
extern const Kernels avx2;      // fast_avx2.cpp
#endif

}  // namespace fast
}  // namespace kavo

#endif  // KAVO_KERNELS_FAST_H
