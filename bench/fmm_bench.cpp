// Times the fast conversions (kavo_fmm) side by side with the exact kernels of the same run, and
// ends with a summary: apply and plan per count, the speed-up over the exact kernel and where the
// two cross, plan memory in doubles per coefficient, the speed-up of 2, 4 and 8 workers at n = 2^20
// (a plain std::thread "parallel for" of this file), a batch of 64 vectors against 64 calls, and
// kernel plans (kernel.h) of N's kernel through a scalar Gamma-ratio callback against N's plans.
//
//   kavo_fmm_bench [--max-n=N] [--max-exact-n=N] [--target=NAME] [Google Benchmark flags]
//
// --target=NAME puts a lower target in force (kavo/target: a name of target::all), for the steps
// and the exact kernels alike; under the reference target the steps are the portable ones.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "kavo/fmm/fmm.h"
#include "kavo/fmm/kernel.h"
#include "kavo/fmm/plan.h"
#include "kavo/kernels/kernels.h"
#include "kavo/target/target.h"

namespace {

using kavo::fmm::Direction;

constexpr Direction directions[] = {Direction::dct2dlt, Direction::dlt2dct};
// The counts ascend, and print_summary relies on that: it finds the crossover in one pass from
// small to large.
constexpr std::uint32_t apply_counts[] = {129,  160,  192,  256,  320,   384,   448,    512,    768,
                                          1024, 1792, 2048, 4096, 16384, 65536, 114688, 262144, 1048576};
// These are all among apply_counts, so the summary can divide each plan time by an apply time at
// the same n.
constexpr std::uint32_t plan_counts[] = {4096, 16384, 65536, 262144, 1048576};
// Also the last of apply_counts: its run there, on one worker, is the baseline of the speed-ups.
constexpr std::uint32_t worker_count = 1u << 20;
// The 1 is skipped wherever this list is walked, since apply_counts already gives the run on one
// worker.
constexpr unsigned worker_numbers[] = {1, 2, 4, 8};
// Taken from both plan_counts and apply_counts, so that a kernel plan has a plan and an apply of
// dlt2dct to stand beside.
constexpr std::uint32_t kernel_counts[] = {4096, 65536, 1048576};
constexpr std::uint32_t batch_count = 16384;
constexpr std::size_t batch_vectors = 64;

const char* name_of(Direction d) { return d == Direction::dct2dlt ? "dct2dlt" : "dlt2dct"; }

// The same n and seed give the same values. The apply, exact and kernel runs pass n as the seed,
// so at one count they convert the same vector.
std::vector<double> random_vector(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = value(rng);
  return x;
}

// A fixed set of threads that run the tasks of one call at a time; the calling thread takes part.
class Pool {
 public:
  // Starts workers - 1 threads, none for one worker, as the caller is the remaining one. They
  // start in the body, after all members are initialised, because serve() uses the mutex and the
  // condition variable at once.
  explicit Pool(unsigned workers) {
    for (unsigned i = 1; i < workers; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~Pool() {
    {
      // The flag changes under the mutex so that a thread which has just found it false cannot
      // miss the notification before it sleeps. The joins must come before the members go, and
      // destroying a joinable std::thread would terminate the program.
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // The result holds a plain pointer to this pool, which therefore has to outlive it. The worker
  // count includes the calling thread.
  kavo::fmm::ParallelFor parallel_for() { return {&Pool::run, this, static_cast<unsigned>(threads_.size() + 1)}; }

 private:
  // A static function because ParallelFor takes a plain function pointer; the pool comes back
  // through context.
  static void run(void* context, std::size_t count, kavo::fmm::ParallelFor::Body body, void* body_context) noexcept {
    Pool& pool = *static_cast<Pool*>(context);
    {
      const std::lock_guard<std::mutex> lock(pool.mutex_);
      pool.body_ = body;
      pool.body_context_ = body_context;
      pool.count_ = count;
      pool.next_.store(0);
      pool.done_.store(0);
      ++pool.generation_;
    }
    pool.wake_.notify_all();
    pool.work();
    while (pool.done_.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }
  void work() noexcept {
    for (std::size_t i; (i = next_.fetch_add(1)) < count_;) {
      body_(body_context_, i);
      // The release pairs with the acquire load in run(): a caller that sees this count also sees
      // what the task wrote.
      done_.fetch_add(1, std::memory_order_release);
    }
  }
  void serve() {
    // Matches the initial generation_, so a thread that gets here only after the first call was
    // published finds 1 != 0 and joins in instead of sleeping.
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before the first sleep and after each wake-up, so spurious
        // wake-ups and early notifications do no harm.
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      work();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  kavo::fmm::ParallelFor::Body body_ = nullptr;
  void* body_context_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0}, done_{0};
};

// The plan, the vectors and the pool's threads are made before the loop, so the time is that of
// the apply alone. With one worker the pool has no threads and apply gets an empty ParallelFor.
void bench_apply(benchmark::State& state, Direction d, std::uint32_t n, unsigned workers) {
  const auto plan = kavo::fmm::plan_for(n, d);
  const std::vector<double> x = random_vector(n, n);
  std::vector<double> y(n);
  Pool pool(workers);
  const kavo::fmm::ParallelFor parallel = workers > 1 ? pool.parallel_for() : kavo::fmm::ParallelFor{};
  for (auto _ : state) {
    kavo::fmm::apply(*plan, x.data(), y.data(), parallel);
    // These two make the compiler treat y as read and memory as changed, so that it cannot drop
    // the stores of an iteration.
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  // Bytes to doubles per coefficient: a plan of 16 MiB at n = 2^20 would give 2.
  state.counters["plan_doubles_per_n"] = static_cast<double>(kavo::fmm::plan_bytes(*plan)) / sizeof(double) / n;
}

void bench_exact(benchmark::State& state, Direction d, std::uint32_t n) {
  const std::vector<double> x = random_vector(n, n);
  std::vector<double> y(n);
  const auto kernel = d == Direction::dct2dlt ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel;
  for (auto _ : state) {
    kernel(n, x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// The plan pointer goes out of scope inside the loop, so giving it up is part of the time.
void bench_plan(benchmark::State& state, Direction d, std::uint32_t n) {
  for (auto _ : state) {
    auto plan = kavo::fmm::make_plan(n, d);
    benchmark::DoNotOptimize(plan.get());
  }
}

// 64 vectors, C-ordered (64, n): one batch call, or one call per vector.
void bench_batch(benchmark::State& state, Direction d, bool batched) {
  const std::uint32_t n = batch_count;
  const auto plan = kavo::fmm::plan_for(n, d);
  const std::vector<double> x = random_vector(n * batch_vectors, 5);
  std::vector<double> y(x.size());
  // Vectors n apart, elements 1 apart: element j of vector v is x[v * n + j], the same place the
  // single calls reach with x.data() + v * n.
  const kavo::fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(n), 1};
  for (auto _ : state) {
    if (batched) {
      kavo::fmm::apply_batch(*plan, batch_vectors, x.data(), layout, y.data(), layout);
    } else {
      for (std::size_t v = 0; v < batch_vectors; ++v) kavo::fmm::apply(*plan, x.data() + v * n, y.data() + v * n);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// A scalar Gamma-function ratio as a caller's kernel would evaluate it: Lambda(z) = Gamma(z + 1/2) /
// Gamma(z + 1) = w^d exp(sum_(j <= 4) L_j(d) w^(-2j) + d_lo ln w), d = -1/2, w = z + 1/4 (DLMF
// 5.11.8, even powers only; d_lo, the rounding error of a - b, is 0 here), with a pow, an exp and
// a log; below w = 28 stepped up by Lambda(z) = Lambda(z + 1) (z + 1) / (z + 1/2).
constexpr double ratio_d = -0.5, ratio_d_lo = 0, ratio_c = ratio_d * (ratio_d * ratio_d - 1),
                 ratio_d2 = ratio_d * ratio_d;
// L_1 to L_4 at indices 0 to 3. For d = -1/2, ratio_c is 0.375, so L_1 = -0.375 / 24 = -1/64 and
// L_2 = 0.375 * 6.25 / 960 = 5/2048.
constexpr double ratio_l[4] = {
    -ratio_c / 24, -ratio_c * (3 * ratio_d2 - 7) / 960,
    -ratio_c * (3 * ratio_d2 * ratio_d2 - 18 * ratio_d2 + 31) / 8064,
    -ratio_c * (5 * ratio_d2 * ratio_d2 * ratio_d2 - 55 * ratio_d2 * ratio_d2 + 239 * ratio_d2 - 381) / 92160};

// Needs z > -1/2, where the recurrence has no zero divisor. Each pass moves z up by one and keeps
// the factor in step: z = 0 takes 28 passes and ends at w = 28.25, while z = 27.75 or more takes
// none.
double gamma_ratio(double z) noexcept {
  double step = 1;
  for (; z + 0.25 < 28; z += 1) step *= (z + 1) / (z + 0.5);
  const double w = z + 0.25, u = 1 / (w * w);
  // Horner's rule in u = w^-2, without a constant term. As w is at least 28 here, u is at most
  // 1/784 and four terms suffice for a short series.
  const double series = u * (ratio_l[0] + u * (ratio_l[1] + u * (ratio_l[2] + u * ratio_l[3])));
  return step * std::pow(w, ratio_d) * std::exp(series + ratio_d_lo * std::log(w));
}

// With w(m) = binom(2m, m) / 4^m = Lambda(m) / sqrt(pi), an entry w(k) w(m) of N is Lambda(k)
// Lambda(m) / pi. The whole 1/pi goes into factor 0; putting it into both would scale the product
// by 1/pi once too often. At k = m = 0 the product is pi / pi = 1.
void lambda_values(const void*, int factor, const double* z, double* out, std::size_t count) noexcept {
  constexpr double inv_pi = 0.318309886183790671537767526745028724;
  for (std::size_t i = 0; i < count; ++i) out[i] = factor == 0 ? gamma_ratio(z[i]) * inv_pi : gamma_ratio(z[i]);
}

constexpr kavo::fmm::Kernel lambda_kernel{lambda_values, nullptr};

void bench_kernel_plan(benchmark::State& state, std::uint32_t n) {
  for (auto _ : state) {
    auto plan = kavo::fmm::make_kernel_plan(n, lambda_kernel);
    benchmark::DoNotOptimize(plan.get());
  }
}

// One vector through the batch interface, with the input bench_apply uses at this n, so that the
// two times compare.
void bench_kernel_apply(benchmark::State& state, std::uint32_t n) {
  const auto plan = kavo::fmm::make_kernel_plan(n, lambda_kernel);
  const std::vector<double> x = random_vector(n, n);
  std::vector<double> y(n);
  const kavo::fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(n), 1};
  for (auto _ : state) {
    kavo::fmm::apply_kernel(*plan, 1, x.data(), layout, y.data(), layout);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// The fastest time of a run, 0 if it did not run.
double get(const kavo::bench::Recorder& r, const std::string& name) {
  const auto it = r.seconds.find(name);
  return it == r.seconds.end() ? 0.0 : it->second;
}

// Registration and summary both build their keys here and in the functions below, so a name
// changed in one place still matches. Four workers at 2^20 give "apply/dct2dlt/1048576/workers:4";
// one worker gets no suffix.
std::string apply_name(Direction d, std::uint32_t n, unsigned workers = 1) {
  return std::string("apply/") + name_of(d) + "/" + std::to_string(n) +
         (workers > 1 ? "/workers:" + std::to_string(workers) : "");
}
std::string exact_name(Direction d, std::uint32_t n) {
  return std::string("exact/") + name_of(d) + "/" + std::to_string(n);
}
std::string plan_name(Direction d, std::uint32_t n) {
  return std::string("plan/") + name_of(d) + "/" + std::to_string(n);
}
std::string kernel_name(const char* what, std::uint32_t n) {
  return std::string("kernel_") + what + "/" + std::to_string(n);
}
// The 64 in the names is written out and does not follow batch_vectors.
std::string batch_name(Direction d, bool batched) {
  return std::string(batched ? "batch64/" : "single64/") + name_of(d) + "/" + std::to_string(batch_count);
}

void print_summary(const kavo::bench::Recorder& r, std::uint32_t max_n, std::uint32_t max_exact_n) {
  std::printf("\nCPU: %s, clock %.2f GHz (scalar code); steps on %s; fastest of the repetitions, all figures from this "
              "one run\n",
              kavo::bench::cpu_model().c_str(), kavo::bench::clock_hz() * 1e-9, kavo::fmm::step_target());
  for (Direction d : directions) {
    std::printf("\n%s      n   fmm apply     exact    exact/fmm   plan/apply  plan doubles/n\n", name_of(d));
    // The count from which fmm stayed ahead at the larger counts timed. A loss resets it to 0, and
    // a count whose plan is exact cannot set it: with wins at 192 and 256, a loss at 320 and wins
    // from 384 on, it ends as 384.
    std::uint32_t crossover = 0;
    bool slower_seen = false;
    for (std::uint32_t n : apply_counts) {
      if (n > max_n) continue;
      const double fmm = get(r, apply_name(d, n)), exact = get(r, exact_name(d, n)), plan = get(r, plan_name(d, n));
      // Built again just for its size, since the recorder keeps times and no counters.
      const auto p = kavo::fmm::make_plan(n, d);
      std::printf("        %8u %9.1f us", n, fmm * 1e6);
      if (exact > 0) std::printf(" %9.1f us %9.2f", exact * 1e6, exact / fmm);
      else std::printf(" %12s %9s", "-", "-");
      // How many applies one plan costs; a dash where no plan was timed.
      if (plan > 0) std::printf(" %11.2f", plan / fmm);
      else std::printf(" %11s", "-");
      std::printf(" %14.2f\n", static_cast<double>(kavo::fmm::plan_bytes(*p)) / sizeof(double) / n);
      if (exact > 0) {
        if (exact < fmm) slower_seen = true, crossover = 0;
        else if (crossover == 0 && !kavo::fmm::plan_is_exact(*p)) crossover = n;
      }
    }
    if (crossover != 0)
      std::printf("  crossover: fmm faster than the exact kernel from n = %u on (of the counts timed)%s\n", crossover,
                  slower_seen ? "" : ", the smallest count with a level");
    // Without an exact time at 65536 there is no ratio to print; the continue skips the 262144
    // line as well.
    if (max_exact_n < 65536 || max_n < 65536) continue;
    const double at = get(r, apply_name(d, 65536));
    std::printf("  n = 65536: fmm %.3f ms, %.0f x the exact kernel\n", at * 1e3, get(r, exact_name(d, 65536)) / at);
    if (max_n >= 262144) std::printf("  n = 262144: fmm %.3f ms\n", get(r, apply_name(d, 262144)) * 1e3);
  }
  if (max_n >= worker_count) {
    std::printf("\nworkers at n = %u (plain std::thread pool):\n", worker_count);
    for (Direction d : directions) {
      const double one = get(r, apply_name(d, worker_count, 1));
      std::printf("  %s  1: %.2f ms", name_of(d), one * 1e3);
      for (unsigned w : worker_numbers)
        if (w > 1) {
          const double t = get(r, apply_name(d, worker_count, w));
          // For example 8 ms on one worker and 2.5 ms on four print as x3.20 = 0.80 per worker.
          std::printf("   %u: %.2f ms (x%.2f = %.2f per worker)", w, t * 1e3, one / t, one / t / w);
        }
      std::printf("\n");
    }
  }
  // Not tied to max_n, as the batch runs are registered whatever the limit.
  std::printf("\nbatch of %zu vectors of n = %u against %zu calls:\n", batch_vectors, batch_count, batch_vectors);
  for (Direction d : directions) {
    const double b = get(r, batch_name(d, true)), s = get(r, batch_name(d, false));
    std::printf("  %s  batch %.2f ms, single calls %.2f ms: batch / single = %.2f\n", name_of(d), b * 1e3, s * 1e3,
                b / s);
  }
  std::printf("\nkernel plans of N's kernel, scalar Gamma-ratio callback (%.0f ns a value), against dlt2dct:\n",
              get(r, "kernel_value") * 1e9);
  std::printf("         n   kernel plan      N plan   ratio   kernel apply     N apply\n");
  for (std::uint32_t n : kernel_counts) {
    if (n > max_n) continue;
    const double kp = get(r, kernel_name("plan", n)), np = get(r, plan_name(Direction::dlt2dct, n));
    const double ka = get(r, kernel_name("apply", n)), na = get(r, apply_name(Direction::dlt2dct, n));
    std::printf("  %8u %10.3f ms %8.3f ms %7.2f %11.3f ms %8.3f ms\n", n, kp * 1e3, np * 1e3, np > 0 ? kp / np : 0.0,
                ka * 1e3, na * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The exact kernels cost about n^2 / 4 terms: 1.1e9 at 65536, but 2.7e11 at 2^20, hence their
  // own lower limit.
  std::uint32_t max_n = 1u << 20, max_exact_n = 65536;
  // Collects the program name and the flags not handled here. The flags of this program must be
  // taken out, or ReportUnrecognizedArguments below would reject them.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-n=", 8) == 0) {
      max_n = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
      continue;
    }
    if (std::strncmp(argv[i], "--target=", 9) == 0) {
      // The target is put in force before a plan is made or a benchmark runs, so plans, steps and
      // exact kernels all see it.
      const auto named = kavo::target::parse(argv[i] + 9);
      if (!named || !kavo::target::force(*named)) {
        std::fprintf(stderr, "unknown or unsupported target %s\n", argv[i] + 9);
        return 1;
      }
      continue;
    }
    if (std::strncmp(argv[i], "--max-exact-n=", 14) == 0) {
      max_exact_n = static_cast<std::uint32_t>(std::strtoul(argv[i] + 14, nullptr, 10));
      continue;
    }
    args.push_back(argv[i]);
  }
  // Affects the console output alone; the recorder computes seconds from the accumulated time.
  const auto unit = [](std::uint32_t n) { return n >= 16384 ? benchmark::kMillisecond : benchmark::kMicrosecond; };
  for (Direction d : directions) {
    for (std::uint32_t n : apply_counts) {
      if (n > max_n) continue;
      // The lambdas capture by value because they run long after these loop variables are gone.
      benchmark::RegisterBenchmark(apply_name(d, n).c_str(), [d, n](benchmark::State& s) { bench_apply(s, d, n, 1); })
          ->Unit(unit(n))
          ->UseRealTime();
      if (n <= max_exact_n)
        benchmark::RegisterBenchmark(exact_name(d, n).c_str(), [d, n](benchmark::State& s) { bench_exact(s, d, n); })
            ->Unit(unit(n))
            ->UseRealTime();
    }
    for (std::uint32_t n : plan_counts)
      if (n <= max_n)
        benchmark::RegisterBenchmark(plan_name(d, n).c_str(), [d, n](benchmark::State& s) { bench_plan(s, d, n); })
            ->Unit(unit(n))
            ->UseRealTime();
    // Wall time matters here: the CPU time of the calling thread would leave out the work of the
    // pool's other threads.
    if (worker_count <= max_n)
      for (unsigned w : worker_numbers)
        if (w > 1)
          benchmark::RegisterBenchmark(apply_name(d, worker_count, w).c_str(),
                                       [d, w](benchmark::State& s) { bench_apply(s, d, worker_count, w); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
    // The callback stands for N's kernel, which belongs to dlt2dct; without this test the loop
    // would register the same names twice.
    if (d == Direction::dlt2dct)
      for (std::uint32_t n : kernel_counts)
        if (n <= max_n) {
          benchmark::RegisterBenchmark(kernel_name("plan", n).c_str(),
                                       [n](benchmark::State& s) { bench_kernel_plan(s, n); })
              ->Unit(unit(n))
              ->UseRealTime();
          benchmark::RegisterBenchmark(kernel_name("apply", n).c_str(),
                                       [n](benchmark::State& s) { bench_kernel_apply(s, n); })
              ->Unit(unit(n))
              ->UseRealTime();
        }
    for (bool batched : {true, false})
      benchmark::RegisterBenchmark(batch_name(d, batched).c_str(),
                                   [d, batched](benchmark::State& s) { bench_batch(s, d, batched); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::RegisterBenchmark("kernel_value", [](benchmark::State& s) {
    // A changing z keeps the call from being computed once and reused. The first call steps 12
    // times, from 16.5 to 28.5, the twelfth once, and later ones not at all, so a long run
    // measures mostly the series.
    double z = 16.5;
    for (auto _ : s) {
      benchmark::DoNotOptimize(gamma_ratio(z));
      z += 1.0;
    }
  })->Unit(benchmark::kNanosecond);
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it knows and lowers count, so what remains after the program name
  // is an error.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  kavo::bench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_summary(recorder, max_n, max_exact_n);
  benchmark::Shutdown();
  return 0;
}
