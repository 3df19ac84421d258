// Times the Gamma-function ratios of kavo_special per value: ratios (the array function) on every
// path this processor runs, ratio (the scalar function) and, for comparison, the formula-level
// scalar evaluation with std::pow, std::exp and std::log (J = 8 series terms above
// w0 = max(9, 3.7 |a - b|), the recurrence below it in double); then a table of ns per value and
// the speed-up of each over the std::pow one.
//
//   kavo_special_bench [Google Benchmark flags]
//
// Three ratios: Lambda = (1/2, 1), a Jacobi kernel's (2.3, -0.7) and a wide one (-0.7, 11.3); two
// sets of 4096 arguments: far-field samples (log-spaced reals from 17 to 2^20, in order, as a
// kernel plan asks for them) and the integers 0 to 4095 (near-field tables, the recurrence below w0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "kavo/special/special.h"
#include "kavo/target/target.h"

namespace {

namespace target = kavo::target;
namespace special = kavo::special;
using target::Target;

constexpr double pairs[][2] = {{0.5, 1.0}, {2.3, -0.7}, {-0.7, 11.3}};
constexpr std::size_t count = 4096;

struct Arguments {
  const char* name;
  std::vector<double> z;
};
std::vector<Arguments> argument_sets() {
  std::vector<double> far(count), integers(count);
  for (std::size_t k = 0; k < count; ++k) {
    far[k] = 17.0 * std::pow(0x1p20 / 17.0, static_cast<double>(k) / (count - 1));
    integers[k] = static_cast<double>(k);
  }
  return {{"far", far}, {"integers", integers}};
}

// The formula-level evaluation: p pow(w, delta) exp(S + delta_lo ln w), the L_j as polynomials in
// delta (DLMF 5.11.8).
struct PowRatio {
  double a, b, delta, delta_lo, center, w0, series[8];
};
PowRatio make_pow_ratio(double a, double b) {
  PowRatio q{a, b, a - b, 0.0, (a + b - 1) / 2, 0.0, {}};
  const double bb = q.delta - a;
  q.delta_lo = (a - (q.delta - bb)) + (-b - bb);  // TwoSum's tail of a - b
  q.w0 = std::fmax(9.0, 3.7 * std::fabs(q.delta));
  const double d = q.delta, d2 = d * d, base = -d * (d2 - 1);
  const double s[8] = {
      base / 24,
      base * (3 * d2 - 7) / 960,
      base * ((3 * d2 - 18) * d2 + 31) / 8064,
      base * (((5 * d2 - 55) * d2 + 239) * d2 - 381) / 92160,
      base * (d2 - 5) * (((3 * d2 - 37) * d2 + 225) * d2 - 511) / 337920,
      base * (((((105 * d2 - 2625) * d2 + 32410) * d2 - 233570) * d2 + 910573) * d2 - 1414477) / 67092480,
      base * ((((((3 * d2 - 102) * d2 + 1809) * d2 - 20356) * d2 + 143093) * d2 - 554422) * d2 + 860055) / 10321920,
      base *
          (((((((15 * d2 - 665) * d2 + 15995) * d2 - 258045) * d2 + 2829325) * d2 - 19756875) * d2 + 76427561) * d2 -
           118518239) /
          267386880,
  };
  for (int j = 0; j < 8; ++j) q.series[j] = s[j];
  return q;
}
double pow_ratio(const PowRatio& q, double z) {
  double p = 1.0;
  for (; z + q.center < q.w0; z += 1) p *= (z + q.b) / (z + q.a);
  const double w = z + q.center, u = 1 / (w * w);
  double s = 0.0;
  for (int j = 7; j >= 0; --j) s = (s + q.series[j]) * u;
  return p * std::pow(w, q.delta) * std::exp(s + q.delta_lo * std::log(w));
}

std::string pair_name(const double (&p)[2]) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g,%g)", p[0], p[1]);
  return text;
}
std::string run_name(const char* how, const double (&p)[2], const Arguments& args) {
  return std::string(how) + "/" + pair_name(p) + "/" + args.name;
}

template <class Body>
void timed(benchmark::State& state, Body body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void print_summary(const kavo::bench::Recorder& recorder, const std::vector<Arguments>& sets) {
  std::printf("\nCPU: %s; ns per value, and in brackets the speed-up over the std::pow evaluation\n",
              kavo::bench::cpu_model().c_str());
  std::printf("%-14s %-9s", "(a, b)", "z");
  for (Target t : target::all)
    if (t != Target::reference && target::supported(t))
      std::printf(" %16s", (std::string("ratios ") + target::name(t)).c_str());
  std::printf(" %16s %10s\n", "ratio", "std::pow");
  for (const auto& p : pairs)
    for (const Arguments& args : sets) {
      const double base = recorder.seconds.at(run_name("pow", p, args)) / count * 1e9;
      const auto cell = [&](const std::string& name) {
        const double ns = recorder.seconds.at(name) / count * 1e9;
        std::printf(" %8.2f (%5.1fx)", ns, base / ns);
      };
      std::printf("%-14s %-9s", pair_name(p).c_str(), args.name);
      for (Target t : target::all)
        if (t != Target::reference && target::supported(t))
          cell(run_name((std::string("ratios/") + target::name(t)).c_str(), p, args));
      cell(run_name("ratio", p, args));
      std::printf(" %10.2f\n", base);
    }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Arguments> sets = argument_sets();
  std::vector<double> out(count);
  for (const auto& p : pairs) {
    const special::Ratio r = special::make_ratio(p[0], p[1]);
    const PowRatio q = make_pow_ratio(p[0], p[1]);
    for (const Arguments& args : sets) {
      const double* z = args.z.data();
      for (Target t : target::all) {
        if (t == Target::reference || !target::supported(t)) continue;
        const std::string how = std::string("ratios/") + target::name(t);
        benchmark::RegisterBenchmark(run_name(how.c_str(), p, args).c_str(), [r, z, t, &out](benchmark::State& s) {
          target::force(t);
          timed(s, [&] { special::ratios(r, z, out.data(), count); });
          target::reset();
        });
      }
      benchmark::RegisterBenchmark(run_name("ratio", p, args).c_str(), [r, z, &out](benchmark::State& s) {
        timed(s, [&] {
          for (std::size_t k = 0; k < count; ++k) out[k] = special::ratio(r, z[k]);
        });
      });
      benchmark::RegisterBenchmark(run_name("pow", p, args).c_str(), [q, z, &out](benchmark::State& s) {
        timed(s, [&] {
          for (std::size_t k = 0; k < count; ++k) out[k] = pow_ratio(q, z[k]);
        });
      });
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kavo::bench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_summary(recorder, sets);
  benchmark::Shutdown();
  return 0;
}
