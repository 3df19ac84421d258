// ratios for x86-64 processors with AVX2 (run only where the target in force is avx2). Only this
// file is compiled with -mavx2, and it includes no library header with inline code.
#define KAVO_SPECIAL_TARGET avx2
#define KAVO_SPECIAL_NATIVE_BYTES 32
#define KAVO_SPECIAL_PARTS 3
#include "kavo/special/ratios_impl.h"
