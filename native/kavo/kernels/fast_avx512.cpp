// The fast kernels for x86-64 processors with AVX-512F: 512-bit vectors, 64 rows per block, the
// sum and difference factors read from aligned copies above the constant count (fast_impl.h).
// This file alone is compiled with -mavx512f (never with -mfma or an -march; clang lets
// -mavx512f imply FMA, and -ffp-contract=off keeps it from fusing anything) and runs only where
// the processor and the operating system support AVX-512F (kernels.cpp). It includes nothing
// from the standard library, so no inline code compiled here can be shared with the rest of the
// program.
//
// Measured on a Xeon: with the copies every load is one aligned line, 12 to 17% quicker than
// reading the tables themselves, where 7 loads in 8 straddle two lines. Eight vectors, not four:
// a block's 16 chains of E and s leave the two multiply units enough independent work, and each
// line of the copies serves 8 columns of a block, which halves their traffic (n = 65536: 0.125
// against 0.175 ns per term). Two columns per round: up to 5% quicker.
#include "kavo/kernels/fast_impl.h"

namespace kavo::fast {

const Kernels avx512 = kernels_of<VectorIsa<64, 8, UINT32_MAX, true, false>>();

}  // namespace kavo::fast
