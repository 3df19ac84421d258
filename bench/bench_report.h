// What the C++ benchmarks share for their summaries: the fastest time of every run, the
// processor's name and its clock.
#ifndef KAVO_BENCH_BENCH_REPORT_H
#define KAVO_BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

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

// Cycles per second, from a chain of dependent integer multiplications (3 cycles each on the
// x86-64 cores of this decade; a chain of additions can run several per cycle). 0 elsewhere.
inline double clock_hz() {
#if defined(__x86_64__)
  constexpr long rounds = 20'000'000;
  std::uint64_t x = 1;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i)
    asm volatile("imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0" : "+r"(x));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return 4.0 * 3.0 * rounds / took.count();
#else
  return 0.0;
#endif
}

}  // namespace kavo::bench

#endif  // KAVO_BENCH_BENCH_REPORT_H
