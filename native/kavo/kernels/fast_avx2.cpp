// The fast kernels for x86-64 processors with AVX2: 256-bit vectors, 16 rows per block. This file
// alone is compiled with -mavx2 (never with -mfma) and runs only where the processor has AVX2
// (kavo/target). It includes nothing from the standard library, so no inline code compiled here
// can be shared with the rest of the program.
//
// Four vectors fill the 16 registers (8 for E and s, the rest for the factors). Two columns per
// round are 5 to 8% quicker on a Xeon. Up to n = 4096 the sum and difference factors are read
// from aligned copies (fast_impl.h), which keep a quarter of the 32-byte loads off line
// boundaries: measured on the same Xeon, dlt2dct 3.5 to 6% and dct2dlt 1.5 to 2% quicker at
// n = 1024 to 4096. Above that the tables themselves: the copies quadruple the table traffic,
// and made dct2dlt 9% slower at 65536; with the plain tables as well, the copies for 4096 fit a
// 512 KiB second-level cache. Up to 12 rows a block goes row by row (measured on a Xeon: n = 10
// to 25 took 1.1 to 1.9 times as long in vector blocks).
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

constexpr Shape avx2_shape = {.vector_bytes = 32,
                              .vectors_per_block = 4,
                              .copies_up_to = 4096,
                              .two_columns = true,
                              .reload_factors = false,
                              .rows_alone_up_to = 12};
static_assert(avx2_shape.vector_bytes == target::vector_bytes(target::Target::avx2));

template <>
const Path PathOf<target::Target::avx2>::path = path_of<avx2_shape>();

}  // namespace kavo::fast
