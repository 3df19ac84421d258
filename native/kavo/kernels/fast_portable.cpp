// The fast kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere), 8 rows per block.
// The tables are read as they are (a 16-byte load straddles two lines at one offset in eight),
// one column per round (two per round measured 3% slower on a Xeon), every factor loaded afresh
// in every column: on a Xeon 6% quicker for dct2dlt and 25% for dlt2dct than letting g++ keep
// loaded vectors for later columns, which spills (the paths with more registers lose 2 to 8%
// by it and keep them). Blocks of up to 4 rows go row by row.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

constexpr Shape portable_shape = {.vector_bytes = 16,
                                  .vectors_per_block = 4,
                                  .copies_up_to = 0,
                                  .two_columns = false,
                                  .reload_factors = true,
                                  .rows_alone_up_to = 4};
static_assert(portable_shape.vector_bytes == target::vector_bytes(target::Target::portable));

template <>
const Path PathOf<target::Target::portable>::path = path_of<portable_shape>();

}  // namespace kavo::fast
