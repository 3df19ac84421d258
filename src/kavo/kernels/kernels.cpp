// The kernels the module calls. For now they are the reference loop nests.
#include "kavo/kernels/kernels.h"

namespace kavo {

void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  dct2dlt_reference(n, input, output);
}

void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  dlt2dct_reference(n, input, output);
}

}  // namespace kavo
