// Kernel plans: the multipole method of fmm.h for any upper-triangular product with the parity
// structure and product-form kernel of D and N, so that other conversions (kavo/families) apply
// in O(n) on the same steps.
//
// The product: y_i = sum over j >= i, j - i even, j < n of G((j - i) / 2) * H((i + j) / 2) * x_j.
// G and H are given by their values at real arguments z (Kernel::values). The library asks for
// G at z = 0, 1, ... (near field) and at reals z >= 2 s_min in the far field, H at z = 0, 1, ...,
// n + 16 and at reals of its far-field squares, where both must be smooth (power-law like, as
// Gamma-function ratios are); values must be finite (0 where the caller keeps an entry apart).
//
// apply_kernel does no range or non-finite handling: its inputs must be finite and within
// 2^+-900 of 1 (kavo/families scales and treats the rest), and gives a result within the method's
// usual error of the exact product. Its bits depend only on the plan, the input vector, the
// build and the processor, as for apply (fmm.h).
#ifndef KAVO_FMM_KERNEL_H
#define KAVO_FMM_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kavo/fmm/fmm.h"

namespace kavo::fmm {

struct Kernel {
  // out[k] = G(z[k]) (factor 0) or H(z[k]) (factor 1) for k < count.
  void (*values)(const void* context, int factor, const double* z, double* out, std::size_t count) noexcept = nullptr;
  const void* context = nullptr;  // read during make_kernel_plan only
};

// A plan for the product with n > exact_up_to (smaller counts are the caller's to sum), or null
// when its memory cannot be had. Not cached: the caller keeps it.
std::shared_ptr<const Plan> make_kernel_plan(std::uint32_t n, const Kernel& kernel) noexcept;

// y = the product applied to `count` vectors (layouts as apply_batch); false: no memory.
bool apply_kernel(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
                  BatchLayout output_layout, const ParallelFor& parallel = {}) noexcept;

// The cache of plan_for also keeps other plans (kavo/families), under keys of their own, within
// the same limit, made by the caller's `make` on a miss (outside the cache's lock). Null: no
// memory. Thread-safe and fork-safe as plan_for.
struct Cached {
  std::shared_ptr<const void> object;
  std::size_t bytes = 0;
};
Cached cached(const void* key, std::size_t key_bytes, Cached (*make)(const void* context) noexcept,
              const void* context) noexcept;

}  // namespace kavo::fmm

#endif  // KAVO_FMM_KERNEL_H
