// The fast kernels for x86-64 processors with AVX2: 256-bit vectors, 16 rows per block. This file
// alone is compiled with -mavx2 (never with -mfma) and runs only where the processor has AVX2
// (kernels.cpp). It includes nothing from the standard library, so no inline code compiled here
// can be shared with the rest of the program.
//
// Four vectors fill the 16 registers (8 for E and s, the rest for the factors). Two columns per
// round are 5 to 8% quicker on a Xeon. Up to n = 4096 the sum and difference factors are read
// from aligned copies (fast_impl.h), which keep a quarter of the 32-byte loads off line
// boundaries: measured on the same Xeon, dlt2dct 3.5 to 6% and dct2dlt 1.5 to 2% quicker at
// n = 1024 to 4096. Above that the tables themselves: the copies quadruple the table traffic,
// and made dct2dlt 9% slower at 65536; with the plain tables as well, the copies for 4096 fit a
// 512 KiB second-level cache.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

const Kernels avx2 = kernels_of<VectorIsa<32, 4, 4096, true, false>>();

}  // namespace kavo::fast
