// The steps for x86-64 processors with AVX2 (they run only where the target in force is avx2).
// Only this file is compiled with -mavx2, and it includes no library header, so that no inline
// code compiled with it can end up in the rest of the program. Its 16 registers take small blocks
// of a tile.
#define KAVO_FMM_TARGET avx2
#define KAVO_FMM_NATIVE_BYTES 32
#define KAVO_FMM_TILE_TERMS 2
#define KAVO_FMM_TILE_ROWS 2
#include "kavo/fmm/steps_impl.h"
