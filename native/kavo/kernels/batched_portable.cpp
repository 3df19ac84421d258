// The batched kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere); 2 rows by 4 vectors
// (8 lanes) of running sums at a time, 13 of the 16 vector registers.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

const Kernels portable = {kernel<Dct2dltSteps, Vec2, 2, 4>, kernel<Dlt2dctSteps, Vec2, 2, 4>};

}  // namespace kavo::batched
