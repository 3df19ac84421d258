// The batched kernels for x86-64 processors with AVX2: 256-bit vectors, 2 rows by 4 vectors
// (16 lanes) of running sums at a time. This file alone is compiled with -mavx2 (never with
// -mfma) and runs only where kernel_target() is avx2.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

const Kernels avx2 = {kernel<Dct2dltSteps, Vec4, 2, 4>, kernel<Dlt2dctSteps, Vec4, 2, 4>};

}  // namespace kavo::batched
