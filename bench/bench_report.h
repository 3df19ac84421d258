// What the C++ benchmarks share for their summaries: the fastest time of every run, the
// processor's name and its clock.
#ifndef KAVO_BENCH_BENCH_REPORT_H
#define KAVO_BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kavo::bench {

// Prints the runs as the console reporter does and keeps the time per iteration of each, by
// run name, the fastest of its repetitions.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
        const auto [it, fresh] = seconds.emplace(run.run_name.function_name, t);
        if (!fresh && t < it->second) it->second = t;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The "model name" of /proc/cpuinfo.
inline std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// The core's clock, from a chain of dependent integer multiplications: each imul waits for the
// one before, 3 cycles on the x86-64 cores of this decade (Intel since Sandy Bridge, AMD since
// Zen), and a multiplication can be neither fused with its neighbours nor eliminated, as a chain
// of additions can (some cores run several `add $1` per cycle).
//
// `vector_bytes` 0 times the chain alone: the clock of scalar code. 16, 32 or 64 time it with two
// independent multiplications of vectors of that width beside each imul (eight chains of their
// own, one per register), which keeps the vector multiply units a third busy: the imul chain
// still sets the pace, but a core that lowers its clock while wide vectors run (many Xeons do for
// 512-bit arithmetic) does so here as in the kernels. The caller checks that the processor runs
// such vectors. After a warm-up, the fastest of five rounds; 0 where the probe has no code.
inline double clock_hz(int vector_bytes = 0) {
#if defined(__x86_64__)
  const auto chain = [vector_bytes](long rounds) {
    std::uint64_t x = 1;
    const auto start = std::chrono::steady_clock::now();
#define KAVO_IMUL "imul %0, %0\n\t"
// Two multiplications, each of a register by itself: SSE's two-operand form, VEX's three.
#define KAVO_SSE(a, b) "mulpd %%xmm" #a ", %%xmm" #a "\n\tmulpd %%xmm" #b ", %%xmm" #b "\n\t"
#define KAVO_VEX(r, a, b) "vmulpd %%" r #a ", %%" r #a ", %%" r #a "\n\tvmulpd %%" r #b ", %%" r #b ", %%" r #b "\n\t"
#define KAVO_ROUND(two0, two1, two2, two3)                                                             \
  asm volatile("1:\n\t" KAVO_IMUL two0 KAVO_IMUL two1 KAVO_IMUL two2 KAVO_IMUL two3 "dec %1\n\tjnz 1b" \
               : "+r"(x), "+r"(rounds)                                                                 \
               :                                                                                       \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc")
    switch (vector_bytes) {
      case 0:
        asm volatile("1:\n\t" KAVO_IMUL KAVO_IMUL KAVO_IMUL KAVO_IMUL "dec %1\n\tjnz 1b"
                     : "+r"(x), "+r"(rounds)
                     :
                     : "cc");
        break;
      case 16:  // zeros, so that no multiplication meets a subnormal
        asm volatile(
            "xorpd %%xmm0, %%xmm0\n\tmovapd %%xmm0, %%xmm1\n\tmovapd %%xmm0, %%xmm2\n\tmovapd %%xmm0, %%xmm3\n\t"
            "movapd %%xmm0, %%xmm4\n\tmovapd %%xmm0, %%xmm5\n\tmovapd %%xmm0, %%xmm6\n\tmovapd %%xmm0, %%xmm7"
            :
            :
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
        KAVO_ROUND(KAVO_SSE(0, 1), KAVO_SSE(2, 3), KAVO_SSE(4, 5), KAVO_SSE(6, 7));
        break;
      case 32:
      case 64:
        // A VEX-encoded xor clears the whole register, 512 bits included.
        asm volatile("vxorpd %%xmm0, %%xmm0, %%xmm0\n\tvmovapd %%xmm0, %%xmm1\n\tvmovapd %%xmm0, %%xmm2\n\t"
                     "vmovapd %%xmm0, %%xmm3\n\tvmovapd %%xmm0, %%xmm4\n\tvmovapd %%xmm0, %%xmm5\n\t"
                     "vmovapd %%xmm0, %%xmm6\n\tvmovapd %%xmm0, %%xmm7"
                     :
                     :
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
        if (vector_bytes == 32)
          KAVO_ROUND(KAVO_VEX("ymm", 0, 1), KAVO_VEX("ymm", 2, 3), KAVO_VEX("ymm", 4, 5), KAVO_VEX("ymm", 6, 7));
        else KAVO_ROUND(KAVO_VEX("zmm", 0, 1), KAVO_VEX("zmm", 2, 3), KAVO_VEX("zmm", 4, 5), KAVO_VEX("zmm", 6, 7));
        asm volatile("vzeroupper");
        break;
    }
#undef KAVO_ROUND
#undef KAVO_VEX
#undef KAVO_SSE
#undef KAVO_IMUL
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  constexpr long rounds = 5'000'000;  // 60 million cycles, about 20 ms
  chain(rounds);                      // lets the clock settle for this kind of work
  double best = chain(rounds);
  for (int k = 1; k < 5; ++k) best = std::min(best, chain(rounds));
  return 4.0 * 3.0 * rounds / best;
#else
  static_cast<void>(vector_bytes);
  return 0.0;
#endif
}

}  // namespace kavo::bench

#endif  // KAVO_BENCH_BENCH_REPORT_H
