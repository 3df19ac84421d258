// The steps for x86-64 processors with AVX-512F, under the same terms as steps_avx2.cpp with
// -mavx512f: a vector of 8 is one register, and 32 registers take large blocks of a tile.
#define KAVO_FMM_TARGET avx512
#define KAVO_FMM_NATIVE_BYTES 64
#define KAVO_FMM_TILE_TERMS 6
#define KAVO_FMM_TILE_ROWS 8
#include "kavo/fmm/steps_impl.h"
