// The batched kernels for x86-64 processors with AVX2: 256-bit vectors, 2 rows by 4 vectors
// (16 lanes) of running sums at a time. This file alone is compiled with -mavx2 (never with
// -mfma) and runs only where the target in force is avx2.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

constexpr Shape avx2_shape = {.vector_bytes = 32, .product_rows = 2, .product_vectors = 4};
static_assert(avx2_shape.vector_bytes == target::vector_bytes(target::Target::avx2));

template <>
const Path PathOf<target::Target::avx2>::path = path_of<avx2_shape>();

}  // namespace kavo::batched
