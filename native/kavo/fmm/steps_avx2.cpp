// The steps for x86-64 processors with AVX2 (target.cpp runs them only there). Only this file is
// compiled with -mavx2, and it includes no library header, so that no inline code compiled with it
// can end up in the rest of the program. Its 16 registers take small blocks of a tile.
#define KAVO_FMM_STEPS avx2_steps
#define KAVO_FMM_NATIVE_BYTES 32
#define KAVO_FMM_TILE_TERMS 2
#define KAVO_FMM_TILE_ROWS 2
#include "kavo/fmm/steps_impl.h"
