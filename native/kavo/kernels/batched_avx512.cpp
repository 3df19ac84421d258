// The batched kernels for x86-64 processors with AVX-512F: 512-bit vectors, 8 rows by 2 vectors
// (16 lanes) of running sums at a time, 19 of the 32 vector registers (measured against 4 x 4 and
// 6 x 4: about 10 % quicker on a Xeon of family 6, model 167). This file alone is compiled with
// -mavx512f (never with FMA) and runs only where the target in force is avx512.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

constexpr Shape avx512_shape = {.vector_bytes = 64, .product_rows = 8, .product_vectors = 2};
static_assert(avx512_shape.vector_bytes == target::vector_bytes(target::Target::avx512));

template <>
const Path PathOf<target::Target::avx512>::path = path_of<avx512_shape>();

}  // namespace kavo::batched
