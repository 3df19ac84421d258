// The kernels the module calls, and the choice of their code path: the one place that knows
// which instruction sets exist.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#if defined(KAVO_KERNELS_AVX2) || defined(KAVO_KERNELS_AVX512)
#include <cpuid.h>
#endif

#include "kavo/kernels/fast.h"
#include "kavo/kernels/kernels.h"
#include "kavo/support/per_process.h"

namespace kavo {
namespace {

// The names of the targets, by their number.
constexpr const char* target_names[] = {"reference", "portable", "avx2", "avx512"};

// The targets this build has, lowest first.
struct TargetEntry {
  KernelTarget target;
  const fast::Kernels* kernels;
};

constexpr TargetEntry targets[] = {
    {KernelTarget::reference, &fast::reference},
    {KernelTarget::portable, &fast::portable},
#if defined(KAVO_KERNELS_AVX2)
    {KernelTarget::avx2, &fast::avx2},
#endif
#if defined(KAVO_KERNELS_AVX512)
    {KernelTarget::avx512, &fast::avx512},
#endif
};

const TargetEntry* find(KernelTarget target) noexcept {
  for (const TargetEntry& entry : targets)
    if (entry.target == target) return &entry;
  return nullptr;
}

#if defined(KAVO_KERNELS_AVX2) || defined(KAVO_KERNELS_AVX512)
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

bool processor_runs(KernelTarget target) noexcept {
#if defined(KAVO_KERNELS_AVX2) || defined(KAVO_KERNELS_AVX512)
  // Probed on first use into an atomic (bit 0: probed; bit 1 AVX2, bit 2 AVX-512F), not behind a
  // static's guard, which a process made by fork could find held for good (per_process.h).
  static constinit std::atomic<int> probed{0};
  const int support = support::first_use(probed, 0, [] {
    const X86Support found = probe_x86();
    return 1 | (found.avx2 ? 2 : 0) | (found.avx512f ? 4 : 0);
  });
  if (target == KernelTarget::avx2) return (support & 2) != 0;
  if (target == KernelTarget::avx512) return (support & 4) != 0;
#endif
  return target == KernelTarget::reference || target == KernelTarget::portable;
}

KernelTarget best_target() noexcept {
  KernelTarget best = KernelTarget::reference;
  for (const TargetEntry& entry : targets)
    if (processor_runs(entry.target)) best = entry.target;
  return best;
}

// KAVO_KERNEL_TARGET=reference|portable|avx2|avx512 lowers the target, so that every path can
// be tried on one machine. An unknown or unsupported name leaves the best target.
KernelTarget initial_target() noexcept {
  const KernelTarget best = best_target();
  const char* wanted = std::getenv("KAVO_KERNEL_TARGET");
  if (wanted == nullptr) return best;
  for (const TargetEntry& entry : targets)
    if (std::strcmp(wanted, kernel_target_name(entry.target)) == 0 && entry.target <= best) return entry.target;
  return best;
}

// The target in force, as an int; -1 until first asked for (an atomic, not a static's guard).
constinit std::atomic<int> chosen_target{-1};

KernelTarget current_target() noexcept {
  return static_cast<KernelTarget>(
      support::first_use(chosen_target, -1, [] { return static_cast<int>(initial_target()); }));
}
// Below this count the reference kernel is the quicker one (on a Zen 3 the two meet at n = 5).
constexpr std::uint32_t fast_from = 6;

using Reference = void (*)(std::uint32_t, const double*, double*) noexcept;

// The tables start at the first 64-byte boundary of the workspace, at most 7 doubles in.
constexpr std::size_t alignment_slack = fast::line_doubles - 1;
template <class Double>
Double* align_tables(Double* work) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(work);
  return work + (64 - address % 64) % 64 / sizeof(double);
}

// Up to fast::constant_tables_up_to the fast paths need no workspace; above it the call takes
// one from the heap, and runs the reference kernel if none is to be had.
template <fast::Conversion fast::Kernels::*conversion>
void run(std::uint32_t n, const double* input, double* output, Reference reference) noexcept {
  const TargetEntry* entry = find(current_target());
  if (entry == nullptr || entry->target == KernelTarget::reference || n < fast_from) {
    reference(n, input, output);
    return;
  }
  const fast::Conversion& path = entry->kernels->*conversion;
  if (n <= fast::constant_tables_up_to) {
    path.rows(n, input, output, nullptr, 0, 1);
    return;
  }
  const std::unique_ptr<double[]> work(
      new (std::nothrow) double[fast::table_size(n, fast::copies_at(*entry->kernels, n)) + alignment_slack]);
  if (!work) {
    reference(n, input, output);
    return;
  }
  double* tables = align_tables(work.get());
  path.prepare(n, tables);
  path.rows(n, input, output, tables, 0, 1);
}

// The split workspace: a header line, work[0] the number of the target prepared for, work[1]
// the count and work[2] where the tables start (in doubles, from the first 64-byte boundary
// after the header; a copy of the workspace elsewhere still finds them, and reads them
// unaligned at worst).
constexpr std::size_t header_target = 0, header_count = 1, header_tables = 2;

std::size_t split_workspace(std::uint32_t n) noexcept {
  if (n < fast_from) return 0;
  std::uint64_t tables = 0;
  for (const TargetEntry& entry : targets)
    tables = std::max(tables, fast::table_size(n, fast::copies_at(*entry.kernels, n)));
  return fast::line_doubles + alignment_slack + tables;
}

template <fast::Conversion fast::Kernels::*conversion>
void split_prepare(std::uint32_t n, double* work) noexcept {
  if (n < fast_from) return;
  const TargetEntry* entry = find(current_target());
  if (entry == nullptr) entry = &targets[0];
  double* tables = align_tables(work + fast::line_doubles);
  work[header_target] = static_cast<double>(static_cast<int>(entry->target));
  work[header_count] = static_cast<double>(n);
  work[header_tables] = static_cast<double>(tables - work);
  (entry->kernels->*conversion).prepare(n, tables);
}

// A part of a workspace prepared for another count, or not prepared, computes nothing.
template <fast::Conversion fast::Kernels::*conversion>
void split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                std::uint32_t parts, Reference reference) noexcept {
  if (part >= parts) return;
  if (n < fast_from) {
    if (part == 0) reference(n, input, output);
    return;
  }
  if (work[header_count] != static_cast<double>(n)) return;
  const double recorded = work[header_tables];  // compared first: converting a NaN is undefined
  if (!(recorded >= fast::line_doubles && recorded <= fast::line_doubles + alignment_slack)) return;
  const auto offset = static_cast<std::size_t>(recorded);
  for (const TargetEntry& entry : targets)
    if (work[header_target] == static_cast<double>(static_cast<int>(entry.target))) {
      (entry.kernels->*conversion).rows(n, input, output, work + offset, part, parts);
      return;
    }
}

}  // namespace

const char* kernel_target_name(KernelTarget target) noexcept {
  const auto index = static_cast<std::size_t>(target);
  return index < std::size(target_names) ? target_names[index] : "unknown";
}

bool kernel_target_supported(KernelTarget target) noexcept {
  return find(target) != nullptr && processor_runs(target);
}

KernelTarget kernel_target() noexcept { return current_target(); }

bool force_kernel_target(KernelTarget target) noexcept {
  if (!kernel_target_supported(target)) return false;
  chosen_target.store(static_cast<int>(target), std::memory_order_release);
  return true;
}

// dct2dlt_kernel: output = D * input with the bits of dct2dlt_reference, for every n.
// Steps: below 6 coefficients the reference loop nest; otherwise the per-index factors of every
// update in tables (compile-time constants up to n = 256, else computed once per call into
// about 4n doubles of heap, 16n with the aligned copies of AVX-512, 10n with those of AVX2 up to
// n = 4096), then blocks of 64 rows in
// AVX-512 lanes (16 with AVX2, 8 in the portable path), each lane doing its row's five
// operations per term (four multiplications, one addition) in its row's order (fast_impl.h).
// Measured on a Xeon (AVX-512; 3.3 GHz while 512-bit multiplies run, 3.5 GHz otherwise, by the
// clock probe of bench/kavo_kernels_bench), one core: AVX-512 0.149 ns per term at n = 1024,
// 0.117 at 4096, 0.110 at 16384 and 65536, 1.16 to 1.24 times the 0.3125 cycle per term its two
// multiply units allow from n = 4096 (1.57 at 1024, where the per-call tables weigh more) and
// 1.27 to 1.42 times as quick as AVX2 (0.156 to 0.189 ns per term); 30 times the reference from
// n = 16384; 15 ns at n = 8.
// On an AMD EPYC (Zen 3, about 2.8 GHz), AVX2: 0.21 ns per term at n = 1024, 0.17 to 0.18 from
// 4096 to 65536.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Kernels::dct2dlt>(n, input, output, dct2dlt_reference);
}

// dlt2dct_kernel: output = N * input with the bits of dlt2dct_reference, for every n.
// Steps as above, with four operations per term (three multiplications, one addition).
// Measured the same way: AVX-512 0.122 ns per term at n = 1024 and 0.092 to 0.097 from 4096 to
// 65536, 1.21 to 1.28 times the limit of 0.25 cycle per term and 1.45 to 1.49 times as quick as
// AVX2 (0.136 to 0.157 ns per term), 24 times the reference. Zen 3, AVX2: 0.175 ns per term at
// n = 1024, 0.15 to 0.16 from 4096 to 65536.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Kernels::dlt2dct>(n, input, output, dlt2dct_reference);
}

// The row split: the same tables and blocks as the kernels (fast.h, split.h), with the path
// recorded in the workspace by prepare.
std::size_t dct2dlt_split_workspace(std::uint32_t n) noexcept { return split_workspace(n); }
void dct2dlt_split_prepare(std::uint32_t n, double* work) noexcept { split_prepare<&fast::Kernels::dct2dlt>(n, work); }
void dct2dlt_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept {
  split_part<&fast::Kernels::dct2dlt>(n, input, output, work, part, parts, dct2dlt_reference);
}

std::size_t dlt2dct_split_workspace(std::uint32_t n) noexcept { return split_workspace(n); }
void dlt2dct_split_prepare(std::uint32_t n, double* work) noexcept { split_prepare<&fast::Kernels::dlt2dct>(n, work); }
void dlt2dct_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept {
  split_part<&fast::Kernels::dlt2dct>(n, input, output, work, part, parts, dlt2dct_reference);
}

}  // namespace kavo
