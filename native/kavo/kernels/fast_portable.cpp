// The fast kernels for every processor: 128-bit vectors of the compiler's generic vector
// extension (SSE2 on x86-64, NEON on AArch64, plain scalar code elsewhere), 8 rows per block.
// The tables are read as they are (a 16-byte load straddles two lines at one offset in eight),
// one column per round (two per round measured 3% slower on a Xeon), every factor loaded afresh
// in every column: on a Xeon 6% quicker for dct2dlt and 25% for dlt2dct than letting g++ keep
// loaded vectors for later columns, which spills (the paths with more registers lose 2 to 8%
// by it and keep them).
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

const Kernels portable = kernels_of<VectorIsa<16, 4, 0, false, true>>();

}  // namespace kavo::fast
