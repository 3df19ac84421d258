// What bounds each kernel path's arithmetic, for the summaries of the kernel benchmarks: its
// lanes, how many of its multiplies the core issues per cycle, and the clock the core runs at
// while the path's vectors work.
#ifndef KAVO_BENCH_PATHS_H
#define KAVO_BENCH_PATHS_H

#include <map>

#include "bench_report.h"
#include "kavo/target/target.h"

namespace kavo::bench {

using target::Target;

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
inline PathCost path_cost(Target t, int ports512) {
  const int bytes = target::vector_bytes(t);
  const bool wide = bytes == 64;
  return {bytes == 0 ? 1 : bytes / 8, bytes, wide ? ports512 : 2, wide};
}

// Cycles per term the arithmetic allows: operations / (units x lanes).
inline double limit_cycles(int multiplications, int additions, Target t, int ports512) {
  const PathCost cost = path_cost(t, ports512);
  const int operations = multiplications + (cost.adds_share_ports ? additions : 0);
  return static_cast<double>(operations) / (cost.multiply_ports * cost.lanes);
}

// The clock of every path this processor runs, each measured under that path's vectors.
struct PathClocks {
  std::map<Target, double> hz;
  PathClocks() {
    for (Target t : target::all)
      if (target::supported(t)) hz[t] = clock_hz(path_cost(t, 2).vector_bytes);
  }
  double of(Target t) const {
    const auto it = hz.find(t);
    return it == hz.end() ? 0.0 : it->second;
  }
};

}  // namespace kavo::bench

#endif  // KAVO_BENCH_PATHS_H
