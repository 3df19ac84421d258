// Times the batched kernels against one-dimensional kernel calls, vector by vector, on every code
// path this processor runs, and ends with a table: ns per vector and per term of each vector,
// cycles per term against the arithmetic limit, and the batched cost as a fraction of the calls.
//
//   kavo_batched_bench [Google Benchmark flags]
//
// A batch of m vectors of n coefficients costs floor((n-1)^2/4) terms per vector; each term is
// one multiplication and one addition per vector (the entries are made once for the batch), so
// the limit is 1 / (2 multiply units x lanes) cycles per term, or 2 / (2 x 8) on 512-bit vectors,
// whose additions share the multiply units (bench/paths.h); cycles at the path's own clock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"
#include "kavo/target/target.h"
#include "paths.h"

namespace {

namespace target = kavo::target;
using target::Target;

// The batched kernels are timed on every path above the reference.
bool timed(Target t) { return t != Target::reference; }

// The batches kavo._convert makes: up to 2^16 / n vectors (16 to 256), but 64 while they hold
// up to 2^20 doubles, one row of the batch 8 doubles longer than its vectors (what
// batch_dimension in native/kavo/engine/direct_method.cpp does for these), and the batches of
// 16 vectors it made before for n = 16384.
struct Shape {
  std::uint32_t n;
  std::size_t m;
  std::size_t ld() const { return m + 8; }
};
constexpr Shape shapes[] = {{64, 256}, {256, 256}, {1024, 64}, {4096, 64}, {16384, 16}, {16384, 64}};

struct Direction {
  const char* name;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*batched)(std::uint32_t, std::size_t, const double*, std::size_t, double*, std::size_t, const double*,
                  std::uint32_t, std::uint32_t) noexcept;
  void (*kernel)(std::uint32_t, const double*, double*) noexcept;
};
constexpr Direction directions[] = {
    {"dct2dlt", kavo::dct2dlt_batched_prepare, kavo::dct2dlt_batched, kavo::dct2dlt_kernel},
    {"dlt2dct", kavo::dlt2dct_batched_prepare, kavo::dlt2dct_batched, kavo::dlt2dct_kernel},
};

double terms(std::uint32_t n) { return n < 2 ? 0.0 : static_cast<double>((std::uint64_t{n} - 1) * (n - 1) / 4); }

std::vector<double> random_values(std::size_t count) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = value(rng);
  return v;
}

// The whole batch, laid out x[j * ld + v]: the workspace prepared, then the kernel as one part.
void run_batched(benchmark::State& state, const Direction& dir, Target t, Shape shape) {
  target::force(t);
  const std::vector<double> x = random_values(std::size_t{shape.n} * shape.ld());
  std::vector<double> y(x.size()), work(kavo::batched_workspace(shape.n));
  for (auto _ : state) {
    dir.prepare(shape.n, work.data());
    dir.batched(shape.n, shape.m, x.data(), shape.ld(), y.data(), shape.ld(), work.data(), 0, 1);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// The same vectors, one kernel call each, each vector contiguous.
void run_single(benchmark::State& state, const Direction& dir, Target t, Shape shape) {
  target::force(t);
  const std::vector<double> x = random_values(std::size_t{shape.n} * shape.m);
  std::vector<double> y(x.size());
  for (auto _ : state) {
    for (std::size_t v = 0; v < shape.m; ++v) dir.kernel(shape.n, x.data() + v * shape.n, y.data() + v * shape.n);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

std::string run_name(const char* how, const Direction& dir, Target t, Shape shape) {
  return std::string(how) + "/" + dir.name + "/" + target::name(t) + "/" + std::to_string(shape.n) + "x" +
         std::to_string(shape.m);
}

void print_summary(const kavo::bench::Recorder& recorder) {
  const kavo::bench::PathClocks clocks;
  std::printf("\nCPU: %s; limit = cycles per term and vector of one multiplication and one addition\n"
              "(bench/paths.h), cycles at the path's clock (imul chain beside its vector multiplies)\n",
              kavo::bench::cpu_model().c_str());
  std::printf("%-8s %-9s %12s %13s %13s %10s %10s %8s %10s\n", "kernel", "target", "n x m", "batch ns/vec",
              "calls ns/vec", "ns/term", "cyc/term", "x limit", "batch/call");
  for (const Direction& dir : directions)
    for (Shape shape : shapes)
      for (Target t : target::all) {
        const auto b = recorder.seconds.find(run_name("batched", dir, t, shape));
        const auto s = recorder.seconds.find(run_name("calls", dir, t, shape));
        if (!timed(t) || b == recorder.seconds.end() || s == recorder.seconds.end()) continue;
        const double per_vector = b->second / static_cast<double>(shape.m);
        const double per_term = per_vector / terms(shape.n), cycles = per_term * clocks.of(t);
        const double limit = kavo::bench::limit_cycles(1, 1, t, 2);
        const std::string size = std::to_string(shape.n) + " x " + std::to_string(shape.m);
        std::printf("%-8s %-9s %12s %13.1f %13.1f %10.4f %10.3f %8.2f %10.3f\n", dir.name, target::name(t),
                    size.c_str(), per_vector * 1e9, s->second / static_cast<double>(shape.m) * 1e9, per_term * 1e9,
                    cycles, cycles / limit, b->second / s->second);
      }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Direction& dir : directions)
    for (Shape shape : shapes)
      for (Target t : target::all) {
        if (!timed(t) || !target::supported(t)) continue;
        benchmark::RegisterBenchmark(run_name("batched", dir, t, shape).c_str(),
                                     [&dir, t, shape](benchmark::State& s) { run_batched(s, dir, t, shape); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(run_name("calls", dir, t, shape).c_str(),
                                     [&dir, t, shape](benchmark::State& s) { run_single(s, dir, t, shape); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kavo::bench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_summary(recorder);
  benchmark::Shutdown();
  return 0;
}
