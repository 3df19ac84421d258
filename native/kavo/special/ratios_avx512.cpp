// ratios for x86-64 processors with AVX-512F (run only where the target in force is avx512).
// Only this file is compiled with -mavx512f, and it includes no library header with inline code.
#define KAVO_SPECIAL_TARGET avx512
#define KAVO_SPECIAL_NATIVE_BYTES 64
#define KAVO_SPECIAL_PARTS 3
#include "kavo/special/ratios_impl.h"
