// Times dct2dlt_kernel and dlt2dct_kernel on every code path this processor runs, for counts
// from 1 to 65536, and ends with a table: ns per call and per term, cycles per term against the
// limit the multiply units set, and the speed-up over the reference kernel of the same run.
//
//   kavo_kernels_bench [--max-n=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kavo/kernels/kernels.h"

namespace {

using kavo::KernelTarget;

constexpr KernelTarget all_targets[] = {KernelTarget::reference, KernelTarget::portable, KernelTarget::avx2};
constexpr std::uint32_t counts[] = {1, 8, 64, 256, 1024, 4096, 16384, 65536};

// Multiplications per term (the entry update and the product with the input); the one addition
// per term runs on other pipes.
struct KernelInfo {
  const char* name;
  void (*fn)(std::uint32_t, const double*, double*) noexcept;
  int multiplications;
};
constexpr KernelInfo kernels[] = {
    {"dct2dlt", kavo::dct2dlt_kernel, 4},
    {"dlt2dct", kavo::dlt2dct_kernel, 3},
};

// Zen 3 (and most current x86-64 cores) have two floating-point multiply pipes.
constexpr int multiply_pipes = 2;

int lanes(KernelTarget target) {
  switch (target) {
    case KernelTarget::reference: return 1;
    case KernelTarget::portable: return 2;
    case KernelTarget::avx2: return 4;
  }
  return 1;
}

// Off-diagonal terms: floor((n - 1)^2 / 4).
double terms(std::uint32_t n) { return n < 2 ? 0.0 : static_cast<double>((std::uint64_t{n} - 1) * (n - 1) / 4); }

void run_kernel(benchmark::State& state, const KernelInfo& kernel, KernelTarget target, std::uint32_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> input(n), output(n);
  for (double& v : input) v = value(rng);
  kavo::force_kernel_target(target);
  for (auto _ : state) {
    kernel.fn(n, input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.counters["terms"] = terms(n);
}

// Cycles per second, from a chain of dependent one-cycle integer additions.
double clock_hz() {
#if defined(__x86_64__)
  constexpr long rounds = 50'000'000;
  std::uint64_t x = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i)
    asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                 : "+r"(x));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return 8.0 * rounds / took.count();
#else
  return 0.0;
#endif
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Keeps the time per call of every run, for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // by run name, the fastest of its repetitions
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
        const auto [it, fresh] = seconds.emplace(run.run_name.function_name, t);
        if (!fresh && t < it->second) it->second = t;  // the fastest repetition
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string run_name(const KernelInfo& kernel, KernelTarget target, std::uint32_t n) {
  return std::string(kernel.name) + "/" + kavo::kernel_target_name(target) + "/" + std::to_string(n);
}

void print_summary(const Recorder& recorder, std::uint32_t max_n) {
  const double hz = clock_hz();
  std::printf("\nCPU: %s, measured clock %.2f GHz; limit = multiplications per term / (%d multiply pipes x lanes)\n",
              cpu_model().c_str(), hz * 1e-9, multiply_pipes);
  std::printf("%-8s %-10s %7s %14s %9s %9s %9s %8s %9s\n", "kernel", "target", "n", "ns/call", "ns/term",
              "cyc/term", "limit", "x limit", "speed-up");
  for (const KernelInfo& kernel : kernels)
    for (std::uint32_t n : counts) {
      if (n > max_n) continue;
      const auto reference = recorder.seconds.find(run_name(kernel, KernelTarget::reference, n));
      for (KernelTarget target : all_targets) {
        const auto it = recorder.seconds.find(run_name(kernel, target, n));
        if (it == recorder.seconds.end()) continue;
        const double t = it->second, per_term = terms(n) > 0 ? t / terms(n) : 0.0;
        const double limit = static_cast<double>(kernel.multiplications) / (multiply_pipes * lanes(target));
        const double cycles = per_term * hz;
        std::printf("%-8s %-10s %7u %14.1f %9.3f %9.3f %9.3f %8.2f", kernel.name, kavo::kernel_target_name(target), n,
                    t * 1e9, per_term * 1e9, cycles, limit, terms(n) > 0 ? cycles / limit : 0.0);
        if (reference != recorder.seconds.end()) std::printf(" %9.1f", reference->second / t);
        std::printf("\n");
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t max_n = 65536;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-n=", 8) == 0) {
      max_n = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  for (const KernelInfo& kernel : kernels)
    for (KernelTarget target : all_targets) {
      if (!kavo::kernel_target_supported(target)) continue;
      for (std::uint32_t n : counts) {
        if (n > max_n) continue;
        auto* b = benchmark::RegisterBenchmark(run_name(kernel, target, n).c_str(), [&kernel, target, n](benchmark::State& s) {
          run_kernel(s, kernel, target, n);
        });
        b->Unit(n >= 1024 ? benchmark::kMillisecond : benchmark::kNanosecond)->UseRealTime();
      }
    }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_summary(recorder, max_n);
  benchmark::Shutdown();
  return 0;
}
