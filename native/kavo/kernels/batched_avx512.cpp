// The batched kernels for x86-64 processors with AVX-512F: 512-bit vectors, 8 rows by 2 vectors
// (16 lanes) of running sums at a time, 19 of the 32 vector registers (measured against 4 x 4 and
// 6 x 4: about 10 % quicker on a Xeon of family 6, model 167). This file alone is compiled with
// -mavx512f (never with FMA) and runs only where kernel_target() is avx512.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

const Kernels avx512 = {kernel<Dct2dltSteps, Vec8, 8, 2>, kernel<Dlt2dctSteps, Vec8, 8, 2>};

}  // namespace kavo::batched
