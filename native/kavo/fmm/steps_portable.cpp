// The steps for every processor: vectors of 16 bytes (SSE2 on x86-64, NEON on AArch64, scalar
// code where there are none), and small blocks of a tile.
#define KAVO_FMM_TARGET portable
#define KAVO_FMM_NATIVE_BYTES 16
#include "kavo/fmm/steps_impl.h"
