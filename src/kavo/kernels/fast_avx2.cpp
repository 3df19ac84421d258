// The fast kernels for x86-64 processors with AVX2: 256-bit vectors. This file alone is compiled
// with -mavx2 (never with -mfma) and runs only where the processor has AVX2 (kernels.cpp). It
// includes nothing from the standard library, so no inline code compiled here can be shared
// with the rest of the program.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {
namespace {
typedef double Vec4 __attribute__((vector_size(32)));
constexpr int vectors = 4;  // 16 rows per block
}  // namespace

void dct2dlt_avx2(std::uint32_t n, const double* input, double* output, double* work) noexcept {
  fast_kernel<Dct2dltSteps, Vec4, vectors>(n, input, output, work);
}

void dlt2dct_avx2(std::uint32_t n, const double* input, double* output, double* work) noexcept {
  fast_kernel<Dlt2dctSteps, Vec4, vectors>(n, input, output, work);
}

}  // namespace kavo::fast
