// The fast kernels for x86-64 processors with AVX2: 256-bit vectors, 16 rows per block. This file
// alone is compiled with -mavx2 (never with -mfma) and runs only where the processor has AVX2
// (kernels.cpp). It includes nothing from the standard library, so no inline code compiled here
// can be shared with the rest of the program.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {
namespace {
typedef double Vec4 __attribute__((vector_size(32)));
}  // namespace

const Kernels avx2 = {fast_kernel<Dct2dltSteps, Vec4, 4>, fast_kernel<Dlt2dctSteps, Vec4, 4>};

}  // namespace kavo::fast
