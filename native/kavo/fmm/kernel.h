// Kernel plans: the multipole method of fmm.h for any upper-triangular product with the parity
// structure and product-form kernel of D and N, so that other conversions (kavo/families) apply
// in O(n) on the same steps.
//
// The product: y_i = sum over j >= i, j - i even, j < n of G((j - i) / 2) * H((i + j) / 2) * x_j.
// G and H are given by their values at real arguments z (Kernel::values). The near field takes
// G(k) for the integers k < 2s and H(m) for the integers m < n + 16 (s, the rows of a strip, is
// 17 to 56); the far field takes G at reals z in (s, 4h) and H at reals z in (2s, n'), where h is a
// square's half-side (at most n' / 8) and n' < 17 n / 16 the padded count. Both factors must be
// smooth there (power-law like, as Gamma-function ratios are: M = 18 Chebyshev terms per
// direction on every far-field square); values must be finite (0 where the caller keeps an entry
// apart). N itself is G(z) = Lambda(z) / pi, H(z) = Lambda(z), Lambda(z) = Gamma(z + 1/2) /
// Gamma(z + 1).
//
// A plan asks for its values in a few long runs: the near field in runs of up to 512 integers,
// the difference factor in one run of 171 reals per level and square pattern, the sum factor in
// one run of 171 reals per square for eight squares at a time: about 9 n values in all for n a
// power of two. A scalar callback of 30 to 50 ns therefore sets the planning time
// (bench/fmm_bench.cpp prints it against N's); apply runs as fast as for N.
//
// apply_kernel does no range or non-finite handling: its inputs must be finite and within
// 2^+-900 of 1 (kavo/families scales and treats the rest), and gives a result within the method's
// usual error of the exact product. Its bits depend only on the plan, the input vector, the
// build and the processor, as for apply (fmm.h): not on the batch, the layouts, the workers or
// the order of the tasks.
#ifndef KAVO_FMM_KERNEL_H
#define KAVO_FMM_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kavo/fmm/fmm.h"

namespace kavo::fmm {

struct Kernel {
  // out[k] = G(z[k]) (factor 0) or H(z[k]) (factor 1) for k < count; z and out do not overlap.
  // Called from the planning thread only, during make_kernel_plan.
  void (*values)(const void* context, int factor, const double* z, double* out, std::size_t count) noexcept = nullptr;
  const void* context = nullptr;  // read during make_kernel_plan only
};

// A plan for the product, or null when its memory cannot be had, when n <= exact_up_to (too
// small for a level of the hierarchy: such counts are the caller's to sum directly) or when
// kernel.values is null. Not cached: the caller keeps it (cached below). Its plan_count is n,
// its plan_direction dlt2dct (N's steps), plan_is_exact false; apply and apply_batch take it as
// apply_kernel does.
std::shared_ptr<const Plan> make_kernel_plan(std::uint32_t n, const Kernel& kernel) noexcept;

// y = the product applied to `count` vectors (layouts as apply_batch, the same tiles of 16 and
// workspaces); false: no memory. On a plan of make_plan or plan_for it gives apply_batch's bits
// for inputs within that range.
bool apply_kernel(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
                  BatchLayout output_layout, const ParallelFor& parallel = {}) noexcept;

// The cache of plan_for also keeps other plans (kavo/families), under keys of their own, within
// the same limit (set_cache_limit; cache_bytes counts them, clear_cache drops them), made by the
// caller's `make` on a miss (outside the cache's lock). The key is `key_bytes` bytes at `key`,
// compared byte by byte; a caller's keys never meet plan_for's, and callers of different kinds
// keep theirs apart by starting them with a kind of their own. `make` returns the object and the
// bytes it holds, or a null object when it has no memory (nothing is cached then). Null: no
// memory. Thread-safe and fork-safe as plan_for (a child starts with an empty cache).
struct Cached {
  std::shared_ptr<const void> object;
  std::size_t bytes = 0;
};
Cached cached(const void* key, std::size_t key_bytes, Cached (*make)(const void* context) noexcept,
              const void* context) noexcept;

}  // namespace kavo::fmm

#endif  // KAVO_FMM_KERNEL_H
