// The choice of instruction set for the steps.
#include "kavo/fmm/target.h"

#include "kavo/fmm/fmm.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace kavo::fmm::detail {
namespace {

constexpr const char* names[] = {"portable", "avx2", "avx512"};

bool processor_runs(Target target) noexcept {
#if defined(KAVO_FMM_X86)
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;  // also checks that the system saves the AVX state
  }();
  static const bool has_avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  switch (target) {
    case Target::portable: return true;
    case Target::avx2: return has_avx2;
    case Target::avx512: return has_avx512;
  }
  return false;
#else
  return target == Target::portable;
#endif
}

const Steps* table_of(Target target) noexcept {
  switch (target) {
    case Target::portable: return &portable_steps;
#if defined(KAVO_FMM_X86)
    case Target::avx2: return &avx2_steps;
    case Target::avx512: return &avx512_steps;
#endif
    default: return nullptr;
  }
}

Target best_target() noexcept {
  Target best = Target::portable;
  for (Target t : {Target::avx2, Target::avx512})
    if (target_supported(t)) best = t;
  return best;
}

// KAVO_KERNEL_TARGET, which lowers the exact kernels' path, lowers the steps' path the same way,
// so that one setting puts the whole package on one instruction set: "reference" and "portable"
// give the portable steps, "avx2" the AVX2 ones. An unknown name, or one above the best, leaves
// the best.
Target initial_target() noexcept {
  const Target best = best_target();
  const char* wanted = std::getenv("KAVO_KERNEL_TARGET");
  if (wanted == nullptr) return best;
  if (std::strcmp(wanted, "reference") == 0) return Target::portable;
  for (Target t : {Target::portable, Target::avx2, Target::avx512})
    if (std::strcmp(wanted, target_name(t)) == 0 && t <= best) return t;
  return best;
}

std::atomic<Target>& current() noexcept {
  static std::atomic<Target> target{initial_target()};
  return target;
}

}  // namespace

const char* target_name(Target target) noexcept {
  const auto index = static_cast<std::size_t>(target);
  return index < std::size(names) ? names[index] : "unknown";
}

bool target_supported(Target target) noexcept { return table_of(target) != nullptr && processor_runs(target); }

Target target() noexcept { return current().load(std::memory_order_relaxed); }

bool force_target(Target target) noexcept {
  if (!target_supported(target)) return false;
  current().store(target, std::memory_order_relaxed);
  return true;
}

const Steps& steps() noexcept { return *table_of(target()); }

}  // namespace kavo::fmm::detail

namespace kavo::fmm {

const char* step_target() noexcept { return detail::target_name(detail::target()); }

}  // namespace kavo::fmm
