// The probe of the processor, the environment's choice and the target in force (target.h).
#include "kavo/target/target.h"

#include <cstdlib>
#include <cstring>

#include "kavo/support/per_process.h"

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

// What is found on first use is kept in atomics (support::first_use), not behind the guard of a
// static, which a process made by fork while another thread held it would wait on for good.

bool processor_runs(Target t) noexcept {
#if defined(KAVO_TARGET_X86)
  // Bit 0: probed; bit 1: AVX2; bit 2: AVX-512F.
  static constinit std::atomic<int> probed{0};
  const int found = support::first_use(probed, 0, [] {
    const X86Support support = probe_x86();
    return 1 | (support.avx2 ? 2 : 0) | (support.avx512f ? 4 : 0);
  });
  if (t == Target::avx2) return (found & 2) != 0;
  if (t == Target::avx512) return (found & 4) != 0;
#endif
  return t == Target::reference || t == Target::portable;
}

// KAVO_KERNEL_TARGET as the first use found it: the choice (its target's index, and 256 if the
// name was unknown; -1 before), and a copy of an unknown name, so that a later setenv cannot
// change it (made before the choice is published, and never freed).
constinit std::atomic<int> chosen{-1};
constinit std::atomic<const char*> unknown_name{nullptr};

Choice environment() noexcept {
  const int code = support::first_use(chosen, -1, [] {
    std::array<bool, count> runs{};
    for (Target t : all) runs[index(t)] = supported(t);
    const char* requested = std::getenv("KAVO_KERNEL_TARGET");
    const Choice choice = choose(requested, runs);
    if (choice.unknown) {
      const char* copy = strdup(requested);
      const char* none = nullptr;
      if (copy != nullptr && !unknown_name.compare_exchange_strong(none, copy)) std::free(const_cast<char*>(copy));
    }
    return static_cast<int>(index(choice.target)) | (choice.unknown ? 256 : 0);
  });
  return {all[static_cast<std::size_t>(code & 255)], (code & 256) != 0};
}

}  // namespace

Target detail::first_use() noexcept {
  const int t = support::first_use(in_force, -1, [] { return static_cast<int>(index(environment().target)); });
  return all[static_cast<std::size_t>(t)];
}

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

Choice environment_choice() noexcept { return environment(); }

const char* unknown_request() noexcept {
  if (!environment().unknown) return nullptr;
  const char* name = unknown_name.load(std::memory_order_acquire);
  return name != nullptr ? name : "";
}

bool force(Target t) noexcept {
  if (!supported(t)) return false;
  detail::in_force.store(static_cast<int>(index(t)), std::memory_order_relaxed);
  return true;
}

void reset() noexcept {
  detail::in_force.store(static_cast<int>(index(environment_choice().target)), std::memory_order_relaxed);
}

}  // namespace kavo::target
