// The kernels the module calls, and the choice of their code path: the one place that knows
// which instruction sets exist.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kavo/kernels/fast.h"
#include "kavo/kernels/kernels.h"

namespace kavo {
namespace {

struct TargetEntry {
  KernelTarget target;
  const char* name;
  fast::Kernel dct2dlt;  // null for the reference
  fast::Kernel dlt2dct;
};

constexpr TargetEntry targets[] = {
    {KernelTarget::reference, "reference", nullptr, nullptr},
    {KernelTarget::portable, "portable", fast::dct2dlt_portable, fast::dlt2dct_portable},
#if defined(KAVO_KERNELS_AVX2)
    {KernelTarget::avx2, "avx2", fast::dct2dlt_avx2, fast::dlt2dct_avx2},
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
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");  // also checks that the system saves the AVX state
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
    if (std::strcmp(wanted, entry.name) == 0 && entry.target <= best) return entry.target;
  return best;
}

std::atomic<KernelTarget>& current_target() noexcept {
  static std::atomic<KernelTarget> target{initial_target()};
  return target;
}

// Up to this count the workspace lives on the stack (about 7 KB); above it the call takes it
// from the heap once, and runs the reference kernel if none is to be had.
constexpr std::uint32_t stack_workspace_limit = 256;

template <fast::Kernel TargetEntry::*fast_kernel>
void run(std::uint32_t n, const double* input, double* output,
         void (*reference)(std::uint32_t, const double*, double*) noexcept) noexcept {
  const TargetEntry* entry = find(current_target().load(std::memory_order_relaxed));
  if (entry == nullptr || entry->*fast_kernel == nullptr) {
    reference(n, input, output);
    return;
  }
  if (n <= stack_workspace_limit) {
    double work[fast::workspace_size(stack_workspace_limit)];
    (entry->*fast_kernel)(n, input, output, work);
    return;
  }
  const std::unique_ptr<double[]> work(new (std::nothrow) double[fast::workspace_size(n)]);
  if (!work) {
    reference(n, input, output);
    return;
  }
  (entry->*fast_kernel)(n, input, output, work.get());
}

}  // namespace

const char* kernel_target_name(KernelTarget target) noexcept {
  switch (target) {
    case KernelTarget::reference: return "reference";
    case KernelTarget::portable: return "portable";
    case KernelTarget::avx2: return "avx2";
  }
  return "unknown";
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
// Steps: the per-index factors of the entry ratios once per call into a workspace of about
// 3.5 n doubles, then 12 rows at a time in AVX2 lanes (8 in the portable path), each lane doing
// its row's five operations per term (four multiplications, one addition) in its row's order.
// Speed on an AMD EPYC (Zen 3), AVX2: see bench/README (about 0.2 ns per term for n >= 1024,
// some 25 times the reference; the multiply pipes allow 0.5 cycle per term).
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&TargetEntry::dct2dlt>(n, input, output, dct2dlt_reference);
}

// dlt2dct_kernel: output = N * input with the bits of dlt2dct_reference, for every n.
// Steps as above, with four operations per term (three multiplications, one addition).
// Speed on the same machine: see bench/README (the multiply pipes allow 0.375 cycle per term).
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&TargetEntry::dlt2dct>(n, input, output, dlt2dct_reference);
}

}  // namespace kavo
