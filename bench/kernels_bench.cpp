// Times dct2dlt_kernel and dlt2dct_kernel on every code path this processor runs, for counts
// from 1 to 65536, and ends with a table: ns per call and per term, cycles per term against the
// limit the arithmetic units set, and the speed-up over the AVX2 path and over the reference
// kernel of the same run, then the best path against a direct O(n^2) product.
//
//   kavo_kernels_bench [--max-n=N] [--ports512=P] [Google Benchmark flags]
//
// --ports512=P: 512-bit multiplies (and adds) the core issues per cycle; 2 on Intel cores with
// two 512-bit FMA units (Xeon Scalable), 1 where 512-bit operations are split in two (AMD Zen 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "kavo/kernels/kernels.h"

namespace {

using kavo::KernelTarget;
using kavo::bench::clock_hz;
using kavo::bench::cpu_model;
using kavo::bench::Recorder;

constexpr KernelTarget all_targets[] = {KernelTarget::reference, KernelTarget::portable, KernelTarget::avx2,
                                        KernelTarget::avx512};
constexpr std::uint32_t counts[] = {1, 8, 64, 256, 1024, 4096, 16384, 65536};

// Per term: the multiplications (the entry update and the product with the input) and the one
// addition.
struct KernelInfo {
  const char* name;
  void (*fn)(std::uint32_t, const double*, double*) noexcept;
  int multiplications;
  // A direct O(n^2) product measured elsewhere (AVX-512 with FMA), microseconds at n = 1024,
  // 4096 and 65536.
  double direct_us[3];
};
constexpr KernelInfo kernels[] = {
    {"dct2dlt", kavo::dct2dlt_kernel, 4, {53, 1690, 483000}},
    {"dlt2dct", kavo::dlt2dct_kernel, 3, {57, 1730, 483000}},
};
constexpr std::uint32_t direct_counts[] = {1024, 4096, 65536};

// What bounds a path's arithmetic: its lanes, and how many of its multiplies issue per cycle.
// Scalar, 128- and 256-bit multiplies go to two units that do not take the additions (these
// run on adders of their own); 512-bit multiplies and adds share the same two units, so there
// the addition counts too.
struct PathCost {
  int lanes;
  int multiply_ports;
  bool adds_share_ports;
};
PathCost path_cost(KernelTarget target, int ports512) {
  switch (target) {
    case KernelTarget::reference: return {1, 2, false};
    case KernelTarget::portable: return {2, 2, false};
    case KernelTarget::avx2: return {4, 2, false};
    case KernelTarget::avx512: return {8, ports512, true};
  }
  return {1, 2, false};
}

// Cycles per term the arithmetic allows on `target`.
double limit(const KernelInfo& kernel, KernelTarget target, int ports512) {
  const PathCost cost = path_cost(target, ports512);
  const int operations = kernel.multiplications + (cost.adds_share_ports ? 1 : 0);
  return static_cast<double>(operations) / (cost.multiply_ports * cost.lanes);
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

std::string run_name(const KernelInfo& kernel, KernelTarget target, std::uint32_t n) {
  return std::string(kernel.name) + "/" + kavo::kernel_target_name(target) + "/" + std::to_string(n);
}

KernelTarget best_supported() {
  KernelTarget best = KernelTarget::reference;
  for (KernelTarget target : all_targets)
    if (kavo::kernel_target_supported(target)) best = target;
  return best;
}

void print_summary(const Recorder& recorder, std::uint32_t max_n, int ports512) {
  const double hz = clock_hz();
  const KernelTarget best = best_supported();
  const auto seconds = [&](const KernelInfo& kernel, KernelTarget target, std::uint32_t n) {
    const auto it = recorder.seconds.find(run_name(kernel, target, n));
    return it == recorder.seconds.end() ? 0.0 : it->second;
  };
  // The clock of scalar code, from a chain of dependent imul (3 cycles each, bench_report.h).
  // Under 512-bit arithmetic the core may run slower: on a Xeon of this kind 512-bit multiplies
  // issued 1.85 per cycle of this clock, 256-bit ones 2.
  std::printf("\nCPU: %s; measured clock %.2f GHz (dependent imul chain); best path: %s\n", cpu_model().c_str(),
              hz * 1e-9, kavo::kernel_target_name(best));
  std::printf("limit: cycles per term = operations per term / (multiplies per cycle x lanes); operations are the\n"
              "multiplications, plus the addition where it shares the multiply units (512-bit: %d per cycle)\n",
              ports512);
  std::printf("%-8s %-10s %7s %14s %9s %9s %7s %8s %8s %8s\n", "kernel", "target", "n", "ns/call", "ns/term",
              "cyc/term", "limit", "x limit", "vs avx2", "vs ref");
  for (const KernelInfo& kernel : kernels)
    for (std::uint32_t n : counts) {
      if (n > max_n) continue;
      const double reference = seconds(kernel, KernelTarget::reference, n);
      const double avx2 = seconds(kernel, KernelTarget::avx2, n);
      for (KernelTarget target : all_targets) {
        const double t = seconds(kernel, target, n);
        if (t == 0.0) continue;
        const double per_term = terms(n) > 0 ? t / terms(n) : 0.0, cycles = per_term * hz;
        const double cap = limit(kernel, target, ports512);
        std::printf("%-8s %-10s %7u %14.1f %9.4f %9.4f %7.4f %8.2f", kernel.name, kavo::kernel_target_name(target), n,
                    t * 1e9, per_term * 1e9, cycles, cap, terms(n) > 0 ? cycles / cap : 0.0);
        if (avx2 > 0.0) std::printf(" %8.2f", avx2 / t);
        else std::printf(" %8s", "-");
        if (reference > 0.0) std::printf(" %8.1f", reference / t);
        std::printf("\n");
      }
    }
  std::printf("\nreference direct O(n^2) (AVX-512, FMA), against the best path (%s) of this run:\n",
              kavo::kernel_target_name(best));
  std::printf("%-8s %7s %14s %14s %9s\n", "kernel", "n", "direct us", "ours us", "speed-up");
  for (const KernelInfo& kernel : kernels)
    for (std::size_t k = 0; k < std::size(direct_counts); ++k) {
      const double t = seconds(kernel, best, direct_counts[k]);
      if (t == 0.0) continue;
      std::printf("%-8s %7u %14.0f %14.1f %9.2f\n", kernel.name, direct_counts[k], kernel.direct_us[k], t * 1e6,
                  kernel.direct_us[k] * 1e-6 / t);
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t max_n = 65536;
  int ports512 = 2;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-n=", 8) == 0) {
      max_n = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
      continue;
    }
    if (std::strncmp(argv[i], "--ports512=", 11) == 0) {
      ports512 = std::max(1, std::atoi(argv[i] + 11));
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
  print_summary(recorder, max_n, ports512);
  benchmark::Shutdown();
  return 0;
}
