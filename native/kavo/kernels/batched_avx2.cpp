// The batched kernels for x86-64 processors with AVX2: 256-bit vectors, 6 rows by 2 vectors
// (8 lanes) of running sums at a time, 15 of the 16 vector registers (two input vectors and one
// entry serve twelve products: 20 to 25% quicker than 2 rows by 4 vectors on Zen 3). This file alone is compiled with
// -mavx2 (never with -mfma) and runs only where the target in force is avx2.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

constexpr Shape avx2_shape = {.vector_bytes = 32, .product_rows = 6, .product_vectors = 2};
static_assert(avx2_shape.vector_bytes == target::vector_bytes(target::Target::avx2));

template <>
const Path PathOf<target::Target::avx2>::path = path_of<avx2_shape>();

}  // namespace kavo::batched
