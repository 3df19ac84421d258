// The fast kernels for x86-64 processors with AVX-512F: 512-bit vectors, 64 rows per block, the
// sum and difference factors read from aligned copies above the constant count (fast_impl.h).
// This file alone is compiled with -mavx512f (never with -mfma or an -march; clang lets
// -mavx512f imply FMA, and -ffp-contract=off keeps it from fusing anything) and runs only where
// the processor and the operating system support AVX-512F (kavo/target). It includes nothing
// from the standard library, so no inline code compiled here can be shared with the rest of the
// program.
//
// Measured on a Xeon: with the copies every load is one aligned line, 12 to 17% quicker than
// reading the tables themselves, where 7 loads in 8 straddle two lines. Eight vectors, not four:
// a block's 16 chains of E and s leave the two multiply units enough independent work, and each
// line of the copies serves 8 columns of a block, which halves their traffic (n = 65536: 0.125
// against 0.175 ns per term). Two columns per round: up to 5% quicker. Up to 12 rows a block goes
// row by row (n = 10 to 25 took 1.1 to 1.9 times as long in vector blocks).
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

constexpr Shape avx512_shape = {.vector_bytes = 64,
                                .vectors_per_block = 8,
                                .copies_up_to = UINT32_MAX,
                                .two_columns = true,
                                .reload_factors = false,
                                .rows_alone_up_to = 12};
static_assert(avx512_shape.vector_bytes == target::vector_bytes(target::Target::avx512));

template <>
const Path PathOf<target::Target::avx512>::path = path_of<avx512_shape>();

}  // namespace kavo::fast
