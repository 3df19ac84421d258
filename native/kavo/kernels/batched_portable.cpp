// The batched kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere); 2 rows by 4 vectors
// (8 lanes) of running sums at a time, 13 of the 16 vector registers.
#include "kavo/kernels/batched_impl.h"

namespace kavo::batched {

constexpr Shape portable_shape = {.vector_bytes = 16, .product_rows = 2, .product_vectors = 4};
static_assert(portable_shape.vector_bytes == target::vector_bytes(target::Target::portable));

template <>
const Path PathOf<target::Target::portable>::path = path_of<portable_shape>();

}  // namespace kavo::batched
