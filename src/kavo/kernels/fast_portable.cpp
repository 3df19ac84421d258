// The fast kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere).
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {
namespace {
typedef double Vec2 __attribute__((vector_size(16)));
constexpr int vectors = 4;  // 8 rows per block
}  // namespace

void dct2dlt_portable(std::uint32_t n, const double* input, double* output, double* work) noexcept {
  fast_kernel<Dct2dltSteps, Vec2, vectors>(n, input, output, work);
}

void dlt2dct_portable(std::uint32_t n, const double* input, double* output, double* work) noexcept {
  fast_kernel<Dlt2dctSteps, Vec2, vectors>(n, input, output, work);
}

}  // namespace kavo::fast
