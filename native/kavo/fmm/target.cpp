// The choice of instruction set for the steps.
#include "kavo/fmm/target.h"

#include "kavo/fmm/fmm.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kavo/support/per_process.h"

namespace kavo::fmm::detail {
namespace {

constexpr const char* names[] = {"portable", "avx2", "avx512"};

#if defined(KAVO_FMM_X86)
// The processor's features, found on first use: bit 0 set once found, bit 1 AVX2, bit 2
// AVX-512F (kept in an atomic rather than behind a static's guard: support/per_process.h).
constexpr int features_found = 1, feature_avx2 = 2, feature_avx512 = 4;
constinit std::atomic<int> features{0};
#endif

bool processor_runs(Target target) noexcept {
#if defined(KAVO_FMM_X86)
  const int found = support::first_use(features, 0, [] {
    __builtin_cpu_init();
    // "avx2" also checks that the system saves the AVX state.
    return features_found | (__builtin_cpu_supports("avx2") != 0 ? feature_avx2 : 0) |
           (__builtin_cpu_supports("avx512f") != 0 ? feature_avx512 : 0);
  });
  switch (target) {
    case Target::portable: return true;
    case Target::avx2: return (found & feature_avx2) != 0;
    case Target::avx512: return (found & feature_avx512) != 0;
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

// The target in force, as an int; -1 until first asked for.
constinit std::atomic<int> chosen{-1};

}  // namespace

const char* target_name(Target target) noexcept {
  const auto index = static_cast<std::size_t>(target);
  return index < std::size(names) ? names[index] : "unknown";
}

bool target_supported(Target target) noexcept { return table_of(target) != nullptr && processor_runs(target); }

Target target() noexcept {
  return static_cast<Target>(support::first_use(chosen, -1, [] { return static_cast<int>(initial_target()); }));
}

bool force_target(Target target) noexcept {
  if (!target_supported(target)) return false;
  chosen.store(static_cast<int>(target), std::memory_order_release);
  return true;
}

const Steps& steps() noexcept { return *table_of(target()); }

}  // namespace kavo::fmm::detail

namespace kavo::fmm {

const char* step_target() noexcept { return detail::target_name(detail::target()); }

}  // namespace kavo::fmm
