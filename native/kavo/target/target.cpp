// The probe of the processor, the environment's choice and the target in force (target.h).
#include "kavo/target/target.h"

#include <cstdlib>
#include <string>

#if defined(KAVO_TARGET_X86)
#include <cpuid.h>
#endif

namespace kavo::target {
namespace {

#if defined(KAVO_TARGET_X86)
// What the processor and the operating system both support: an instruction set counts only if
// CPUID reports it and XCR0 shows that the system saves the registers it uses across context
// switches (bits 1 and 2: SSE and AVX state; 5, 6 and 7: the opmask registers and the upper
// halves and upper sixteen of the ZMM registers).
struct X86Support {
  bool avx2 = false;
  bool avx512f = false;
};

X86Support probe_x86() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return {};
  const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx || __get_cpuid_max(0, nullptr) < 7) return {};
  unsigned xcr0 = 0, xcr0_high = 0;
  asm volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const bool ymm_saved = (xcr0 & 0x06u) == 0x06u;
  const bool zmm_saved = (xcr0 & 0xe6u) == 0xe6u;
  __cpuid_count(7, 0, a, b, c, d);
  return {ymm_saved && (b & (1u << 5)) != 0, zmm_saved && (b & (1u << 16)) != 0};
}
#endif

bool processor_runs(Target t) noexcept {
#if defined(KAVO_TARGET_X86)
  static const X86Support support = probe_x86();
  if (t == Target::avx2) return support.avx2;
  if (t == Target::avx512) return support.avx512f;
#endif
  return t == Target::reference || t == Target::portable;
}

// KAVO_KERNEL_TARGET as the first use found it; the unknown name is copied, so that a later
// setenv cannot change it.
struct Environment {
  Choice choice;
  std::string unknown;
};

const Environment& environment() noexcept {
  static const Environment found = [] {
    std::array<bool, count> runs{};
    for (Target t : all) runs[index(t)] = supported(t);
    const char* requested = std::getenv("KAVO_KERNEL_TARGET");
    const Choice choice = choose(requested, runs);
    return Environment{choice, choice.unknown ? requested : ""};
  }();
  return found;
}

}  // namespace

bool supported(Target t) noexcept { return compiled(t) && processor_runs(t); }

Target best() noexcept {
  Target highest = Target::reference;
  for (Target t : all)
    if (supported(t)) highest = t;
  return highest;
}

// The reference target runs everywhere, whatever runs[] says of it.
Choice choose(const char* requested, const std::array<bool, count>& runs) noexcept {
  Target highest = Target::reference;
  for (Target t : all)
    if (runs[index(t)]) highest = t;
  if (requested == nullptr || *requested == '\0') return {highest, false};
  const std::optional<Target> named = parse(requested);
  if (!named) return {highest, true};
  const bool runs_named = *named == Target::reference || runs[index(*named)];
  return {runs_named && *named <= highest ? *named : highest, false};
}

Choice environment_choice() noexcept { return environment().choice; }

const char* unknown_request() noexcept {
  const Environment& found = environment();
  return found.choice.unknown ? found.unknown.c_str() : nullptr;
}

bool force(Target t) noexcept {
  if (!supported(t)) return false;
  detail::in_force().store(t, std::memory_order_relaxed);
  return true;
}

void reset() noexcept { detail::in_force().store(environment_choice().target, std::memory_order_relaxed); }

}  // namespace kavo::target
