// The fast kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere), 8 rows per block.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {
namespace {
typedef double Vec2 __attribute__((vector_size(16)));
}  // namespace

const Kernels portable = {fast_kernel<Dct2dltSteps, Vec2, 4>, fast_kernel<Dlt2dctSteps, Vec2, 4>};

}  // namespace kavo::fast
