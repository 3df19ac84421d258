// ratios for every processor: vectors of 16 bytes (SSE2 on x86-64, NEON on AArch64, scalar code
// where there are none).
#define KAVO_SPECIAL_TARGET portable
#define KAVO_SPECIAL_NATIVE_BYTES 16
#define KAVO_SPECIAL_PARTS 3
#include "kavo/special/ratios_impl.h"
