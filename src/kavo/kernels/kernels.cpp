// The kernels the module calls, and the choice of their code path: the one place that knows
// which instruction sets exist.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "kavo/kernels/fast.h"
#include "kavo/kernels/kernels.h"

namespace kavo {
namespace {

// The names of the targets, by their number.
constexpr const char* target_names[] = {"reference", "portable", "avx2", "avx512"};

// The targets this build has, lowest first.
struct TargetEntry {
  KernelTarget target;
  const fast::Kernels* kernels;  // null for the reference
};

constexpr TargetEntry targets[] = {
    {KernelTarget::reference, nullptr},
    {KernelTarget::portable, &fast::portable},
#if defined(KAVO_KERNELS_AVX2)
    {KernelTarget::avx2, &fast::avx2},
#endif
};

const TargetEntry* find(KernelTarget target) noexcept {
  for (const TargetEntry& entry : targets)
    if (entry.target == target) return &entry;
  return nullptr;
}

bool processor_runs(KernelTarget target) noexcept {
#if defined(KAVO_KERNELS_AVX2)
  if (target == KernelTarget::avx2) {
    static const bool has_avx2 = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;  // also checks that the system saves the AVX state
    }();
    return has_avx2;
  }
#endif
  return true;
}

KernelTarget best_target() noexcept {
  KernelTarget best = KernelTarget::reference;
  for (const TargetEntry& entry : targets)
    if (processor_runs(entry.target)) best = entry.target;
  return best;
}

// KAVO_KERNEL_TARGET=reference|portable|avx2 lowers the target, so that every path can be
// tried on one machine. An unknown or unsupported name leaves the best target.
KernelTarget initial_target() noexcept {
  const KernelTarget best = best_target();
  const char* wanted = std::getenv("KAVO_KERNEL_TARGET");
  if (wanted == nullptr) return best;
  for (const TargetEntry& entry : targets)
    if (std::strcmp(wanted, kernel_target_name(entry.target)) == 0 && entry.target <= best) return entry.target;
  return best;
}

std::atomic<KernelTarget>& current_target() noexcept {
  static std::atomic<KernelTarget> target{initial_target()};
  return target;
}

// Below this count the reference kernel is the quicker one (on a Zen 3 the two meet at n = 5).
constexpr std::uint32_t fast_from = 6;

// Up to fast::constant_tables_up_to the fast kernels need no workspace; above it the call takes
// one from the heap, and runs the reference kernel if none is to be had.
template <fast::Kernel fast::Kernels::*kernel>
void run(std::uint32_t n, const double* input, double* output,
         void (*reference)(std::uint32_t, const double*, double*) noexcept) noexcept {
  const TargetEntry* entry = find(current_target().load(std::memory_order_relaxed));
  if (entry == nullptr || entry->kernels == nullptr || n < fast_from) {
    reference(n, input, output);
    return;
  }
  const fast::Kernel fast_kernel = entry->kernels->*kernel;
  if (n <= fast::constant_tables_up_to) {
    fast_kernel(n, input, output, nullptr);
    return;
  }
  const std::unique_ptr<double[]> work(new (std::nothrow) double[fast::workspace_size(n)]);
  if (!work) {
    reference(n, input, output);
    return;
  }
  fast_kernel(n, input, output, work.get());
}

}  // namespace

const char* kernel_target_name(KernelTarget target) noexcept {
  const auto index = static_cast<std::size_t>(target);
  return index < std::size(target_names) ? target_names[index] : "unknown";
}

bool kernel_target_supported(KernelTarget target) noexcept {
  return find(target) != nullptr && processor_runs(target);
}

KernelTarget kernel_target() noexcept { return current_target().load(std::memory_order_relaxed); }

bool force_kernel_target(KernelTarget target) noexcept {
  if (!kernel_target_supported(target)) return false;
  current_target().store(target, std::memory_order_relaxed);
  return true;
}

// dct2dlt_kernel: output = D * input with the bits of dct2dlt_reference, for every n.
// Steps: below 6 coefficients the reference loop nest; otherwise the per-index factors of every
// update in tables (compile-time constants up to n = 256, else computed once per call into about
// 4n doubles of heap), then 16 rows at a time in AVX2 lanes (8 in the portable path), each lane
// doing its row's five operations per term (four multiplications, one addition) in its row's
// order. Measured on an AMD EPYC (Zen 3, about 2.8 GHz), AVX2, bench/kavo_kernels_bench:
// 0.21 ns per term at n = 1024 and 0.17 to 0.18 from n = 4096 to 65536, 0.96 to 1.2 times the
// 0.5 cycle per term the two multiply pipes allow, 23 to 27 times the reference; 25 ns at n = 8.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Kernels::dct2dlt>(n, input, output, dct2dlt_reference);
}

// dlt2dct_kernel: output = N * input with the bits of dlt2dct_reference, for every n.
// Steps as above, with four operations per term (three multiplications, one addition).
// Measured the same way: 0.175 ns per term at n = 1024 and 0.15 to 0.16 from n = 4096 to 65536,
// 1.1 to 1.3 times the limit of 0.375 cycle per term, 17 to 21 times the reference.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Kernels::dlt2dct>(n, input, output, dlt2dct_reference);
}

}  // namespace kavo
