// What bounds each kernel path's arithmetic, for the summaries of the kernel benchmarks: its
// lanes, how many of its multiplies the core issues per cycle, and the clock the core runs at
// while the path's vectors work.
#ifndef KAVO_BENCH_PATHS_H
#define KAVO_BENCH_PATHS_H

#include <map>

#include "bench_report.h"
#include "kavo/kernels/kernels.h"

namespace kavo::bench {

inline constexpr KernelTarget all_targets[] = {KernelTarget::reference, KernelTarget::portable, KernelTarget::avx2,
                                               KernelTarget::avx512};

// Scalar, 128- and 256-bit multiplies go to two units that do not take the additions (these run
// on adders of their own); 512-bit multiplies and adds share the same units, so there the
// additions count too. `ports512` is the rate of 512-bit operations: 2 on Xeons with two 512-bit
// FMA units, 1 where 512-bit operations are split in two (AMD Zen 4).
struct PathCost {
  int lanes;
  int vector_bytes;  // 0 for scalar code
  int multiply_ports;
  bool adds_share_ports;
};
inline PathCost path_cost(KernelTarget target, int ports512) {
  switch (target) {
    case KernelTarget::reference: return {1, 0, 2, false};
    case KernelTarget::portable: return {2, 16, 2, false};
    case KernelTarget::avx2: return {4, 32, 2, false};
    case KernelTarget::avx512: return {8, 64, ports512, true};
  }
  return {1, 0, 2, false};
}

// Cycles per term the arithmetic allows: operations / (units x lanes).
inline double limit_cycles(int multiplications, int additions, KernelTarget target, int ports512) {
  const PathCost cost = path_cost(target, ports512);
  const int operations = multiplications + (cost.adds_share_ports ? additions : 0);
  return static_cast<double>(operations) / (cost.multiply_ports * cost.lanes);
}

// The clock of every path this processor runs, each measured under that path's vectors.
struct PathClocks {
  std::map<KernelTarget, double> hz;
  PathClocks() {
    for (KernelTarget target : all_targets)
      if (kernel_target_supported(target)) hz[target] = clock_hz(path_cost(target, 2).vector_bytes);
  }
  double of(KernelTarget target) const {
    const auto it = hz.find(target);
    return it == hz.end() ? 0.0 : it->second;
  }
};

}  // namespace kavo::bench

#endif  // KAVO_BENCH_PATHS_H
