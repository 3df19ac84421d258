// Times dct2dlt_kernel and dlt2dct_kernel on every code path this processor runs, for counts
// from 1 to 65536, and ends with a table: ns per call and per term, cycles per term against the
// limit the arithmetic units set, and the speed-up over the AVX2 path and over the reference
// kernel of the same run, then the best path against a direct O(n^2) product.
//
//   kavo_kernels_bench [--max-n=N] [--ports512=P] [--summary=FILE] [Google Benchmark flags]
//
// --summary=FILE: the table's figures, tab-separated, for bench/plot_kernels.py.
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
#include "kavo/target/target.h"
#include "paths.h"

namespace {

namespace target = kavo::target;
using kavo::bench::cpu_model;
using kavo::bench::limit_cycles;
using kavo::bench::PathClocks;
using kavo::bench::Recorder;
using kavo::target::Target;
constexpr std::uint32_t counts[] = {1, 8, 64, 256, 1024, 4096, 16384, 65536};

// Per term: the multiplications (the entry update and the product with the input) and the one
// addition.
struct KernelInfo {
  const char* name;
  void (*fn)(std::uint32_t, const double*, double*) noexcept;
  int multiplications;
  int additions;
  // A direct O(n^2) product measured elsewhere (AVX-512 with FMA), microseconds at n = 1024,
  // 4096 and 65536.
  double direct_us[3];
};
constexpr KernelInfo kernels[] = {
    {"dct2dlt", kavo::dct2dlt_kernel, 4, 1, {53, 1690, 483000}},
    {"dlt2dct", kavo::dlt2dct_kernel, 3, 1, {57, 1730, 483000}},
};
constexpr std::uint32_t direct_counts[] = {1024, 4096, 65536};

// Off-diagonal terms: floor((n - 1)^2 / 4).
double terms(std::uint32_t n) { return n < 2 ? 0.0 : static_cast<double>((std::uint64_t{n} - 1) * (n - 1) / 4); }

void run_kernel(benchmark::State& state, const KernelInfo& kernel, Target t, std::uint32_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> input(n), output(n);
  for (double& v : input) v = value(rng);
  target::force(t);
  for (auto _ : state) {
    kernel.fn(n, input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.counters["terms"] = terms(n);
}

std::string run_name(const KernelInfo& kernel, Target t, std::uint32_t n) {
  return std::string(kernel.name) + "/" + target::name(t) + "/" + std::to_string(n);
}

// The table, and with `summary` a tab-separated copy of its figures for bench/plot_kernels.py.
void print_summary(const Recorder& recorder, std::uint32_t max_n, int ports512, const char* summary) {
  const PathClocks clocks;
  const Target best = target::best();
  const auto seconds = [&](const KernelInfo& kernel, Target t, std::uint32_t n) {
    const auto it = recorder.seconds.find(run_name(kernel, t, n));
    return it == recorder.seconds.end() ? 0.0 : it->second;
  };
  std::printf("\nCPU: %s; best path: %s\n", cpu_model().c_str(), target::name(best));
  std::printf("clock (a chain of dependent imul, 3 cycles each; for a vector path with two independent\n"
              "multiplies of its vectors beside each imul): scalar %.2f GHz",
              clocks.of(Target::reference) * 1e-9);
  for (const auto& [t, hz] : clocks.hz)
    if (t != Target::reference) std::printf(", %s %.2f GHz", target::name(t), hz * 1e-9);
  std::printf("\nlimit: cycles per term = operations per term / (multiplies per cycle x lanes); operations are\n"
              "the multiplications, plus the addition where it shares the multiply units (512-bit: %d per\n"
              "cycle); cycles at the path's own clock\n",
              ports512);
  std::FILE* tsv = summary ? std::fopen(summary, "w") : nullptr;
  if (summary && !tsv) std::fprintf(stderr, "kavo_kernels_bench: cannot write %s\n", summary);
  if (tsv) std::fprintf(tsv, "kernel\ttarget\tn\tns_per_call\tns_per_term\tclock_ghz\tcycles_per_term\tlimit_cycles\n");
  std::printf("%-8s %-10s %7s %14s %9s %6s %9s %7s %8s %8s %8s\n", "kernel", "target", "n", "ns/call", "ns/term", "GHz",
              "cyc/term", "limit", "x limit", "vs avx2", "vs ref");
  for (const KernelInfo& kernel : kernels)
    for (std::uint32_t n : counts) {
      if (n > max_n) continue;
      const double reference = seconds(kernel, Target::reference, n);
      const double avx2 = seconds(kernel, Target::avx2, n);
      for (Target path : target::all) {
        const double t = seconds(kernel, path, n);
        if (t == 0.0) continue;
        const double hz = clocks.of(path);
        const double per_term = terms(n) > 0 ? t / terms(n) : 0.0, cycles = per_term * hz;
        const double cap = limit_cycles(kernel.multiplications, kernel.additions, path, ports512);
        std::printf("%-8s %-10s %7u %14.1f %9.4f %6.2f %9.4f %7.4f %8.2f", kernel.name, target::name(path), n, t * 1e9,
                    per_term * 1e9, hz * 1e-9, cycles, cap, terms(n) > 0 ? cycles / cap : 0.0);
        if (avx2 > 0.0) std::printf(" %8.2f", avx2 / t);
        else std::printf(" %8s", "-");
        if (reference > 0.0) std::printf(" %8.1f", reference / t);
        std::printf("\n");
        if (tsv)
          std::fprintf(tsv, "%s\t%s\t%u\t%.6g\t%.6g\t%.4g\t%.6g\t%.6g\n", kernel.name, target::name(path), n, t * 1e9,
                       per_term * 1e9, hz * 1e-9, cycles, cap);
      }
    }
  if (tsv) std::fclose(tsv);
  std::printf("\nreference direct O(n^2) (AVX-512, FMA), against the best path (%s) of this run:\n",
              target::name(best));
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
  const char* summary = nullptr;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-n=", 8) == 0) {
      max_n = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
      continue;
    }
    if (std::strncmp(argv[i], "--summary=", 10) == 0) {
      summary = argv[i] + 10;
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
    for (Target t : target::all) {
      if (!target::supported(t)) continue;
      for (std::uint32_t n : counts) {
        if (n > max_n) continue;
        auto* b = benchmark::RegisterBenchmark(run_name(kernel, t, n).c_str(),
                                               [&kernel, t, n](benchmark::State& s) { run_kernel(s, kernel, t, n); });
        b->Unit(n >= 1024 ? benchmark::kMillisecond : benchmark::kNanosecond)->UseRealTime();
      }
    }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_summary(recorder, max_n, ports512, summary);
  benchmark::Shutdown();
  return 0;
}
