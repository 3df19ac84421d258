// The fast kernels for x86-64 processors with AVX2: 256-bit vectors, 16 rows per block. This file
// alone is compiled with -mavx2 (never with -mfma) and runs only where the processor has AVX2
// (kernels.cpp). It includes nothing from the standard library, so no inline code compiled here
// can be shared with the rest of the program.
//
// Four vectors fill the 16 registers (8 for E and s, the rest for the factors). Two columns per
// round are 5 to 8% quicker on a Xeon. Aligned copies of the tables would keep a quarter of the
// 32-byte loads off line boundaries; measured on the same Xeon they made dlt2dct 7% quicker up
// to n = 16384 and both conversions 10% slower at 65536 (four times the table traffic), so this
// path reads the tables themselves.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

const Kernels avx2 = kernels_of<VectorIsa<32, 4, false, true, false>>();

}  // namespace kavo::fast
