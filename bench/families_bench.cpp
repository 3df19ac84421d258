// Times the family conversions (kavo_families) on one core: plan and apply in nanoseconds per
// coefficient for a banded raise, a lowering by running sums, a non-integer ultraspherical pair and
// a general Jacobi pair (and the last two transposed), each beside cheb2leg's multipole apply
// (fmm::apply, dct2dlt) at the same n; then the direct and fmm applies of the dense pairs at small
// n, where they cross; and a tile of 16 vectors in one call against 16 calls (--tiles: that alone).
//
//   kavo_families_bench [--max-n=N] [--tiles]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kavo/families/families.h"
#include "kavo/families/plan.h"
#include "kavo/fmm/fmm.h"

namespace {

using kavo::families::Basis;
using kavo::families::Conversion;
using kavo::families::Family;
using kavo::families::Method;

// The fastest of `rounds` runs of f after one warm-up, each run repeated until it takes 20 ms.
double seconds_of(const std::function<void()>& f, int rounds = 5) {
  using clock = std::chrono::steady_clock;
  f();
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    long reps = 0;
    const auto start = clock::now();
    double elapsed = 0;
    do {
      f();
      ++reps;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < 0.02);
    best = std::min(best, elapsed / static_cast<double>(reps));
  }
  return best;
}

struct Case {
  const char* name;
  Conversion conversion;
};

const Basis legendre{Family::legendre};
const Basis raised{Family::ultraspherical, 2.5};
const Case cases[] = {
    {"raise P -> C(2.5) (band)", {legendre, raised, false}},
    {"lowering C(2.5) -> P (sums)", {raised, legendre, false}},
    {"C(3.5) -> C(0.001)", {{Family::ultraspherical, 3.5}, {Family::ultraspherical, 0.001}, false}},
    {"C(3.5) -> C(0.001) transposed", {{Family::ultraspherical, 3.5}, {Family::ultraspherical, 0.001}, true}},
    {"J(2.3,-0.7) -> J(-0.5,0.5)", {{Family::jacobi, 2.3, -0.7}, {Family::jacobi, -0.5, 0.5}, false}},
    {"J(2.3,-0.7) -> J(-0.5,0.5) transposed", {{Family::jacobi, 2.3, -0.7}, {Family::jacobi, -0.5, 0.5}, true}},
};

std::vector<double> input(std::uint32_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(n);
  for (double& v : x) v = u(rng);
  return x;
}

double apply_seconds(const kavo::families::Plan& plan, std::uint32_t n) {
  const std::vector<double> x = input(n);
  std::vector<double> y(n);
  const kavo::fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(n), 1};
  return seconds_of([&] { kavo::families::apply(plan, 1, x.data(), layout, y.data(), layout); });
}

double cheb2leg_seconds(std::uint32_t n) {
  const auto plan = kavo::fmm::plan_for(n, kavo::fmm::Direction::dct2dlt);
  const std::vector<double> x = input(n);
  std::vector<double> y(n);
  return seconds_of([&] { kavo::fmm::apply(*plan, x.data(), y.data()); });
}

// One tile of `tile` vectors side by side (element j of vector v at x[j * tile + v], as the engine
// lays a tile out) against the same vectors one call each: the time of the tile over the singles'.
double tile_ratio(const std::function<void(std::size_t, const double*, kavo::fmm::BatchLayout, double*)>& product,
                  std::uint32_t n, std::size_t tile) {
  const std::vector<double> one = input(n);
  std::vector<double> x(n * tile), y(n * tile);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::size_t v = 0; v < tile; ++v) x[j * tile + v] = one[j] * static_cast<double>(v + 1);
  const kavo::fmm::BatchLayout side_by_side{1, static_cast<std::ptrdiff_t>(tile)}, alone{n, 1};
  const double together = seconds_of([&] { product(tile, x.data(), side_by_side, y.data()); });
  const double singles = seconds_of([&] {
    for (std::size_t v = 0; v < tile; ++v) product(1, one.data(), alone, y.data());
  });
  return together / singles;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t max_n = 1u << 20;
  bool tiles_only = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--max-n=", 8) == 0) max_n = static_cast<std::uint32_t>(std::atol(argv[i] + 8));
    else if (std::strcmp(argv[i], "--tiles") == 0) tiles_only = true;
  const std::uint32_t counts[] = {1000, 4096, 16384, 65536, 262144, 1u << 20};
  std::printf("ns per coefficient, one core (ratio: to cheb2leg's fmm apply at the same n)\n");
  std::printf("%-40s %8s %10s %10s %8s %8s\n", "conversion", "n", "plan", "apply", "apply/c2l", "plan/apply");
  for (std::uint32_t n : counts) {
    if (n > max_n || tiles_only) break;
    const double reference = cheb2leg_seconds(n);
    std::printf("%-40s %8u %10s %10.2f\n", "cheb2leg (fmm::apply dct2dlt)", n, "", reference * 1e9 / n);
    for (const Case& c : cases) {
      const double plan = seconds_of([&] { kavo::families::detail::make_plan(c.conversion, n, Method::fmm); }, 2);
      const auto p = kavo::families::detail::make_plan(c.conversion, n, Method::fmm);
      const double apply = apply_seconds(*p, n);
      std::printf("%-40s %8u %10.2f %10.2f %8.2f %8.2f\n", c.name, n, plan * 1e9 / n, apply * 1e9 / n,
                  apply / reference, plan / apply);
    }
  }
  std::printf("\na tile of 16 vectors side by side / 16 single calls, n = 16384\n");
  {
    const std::uint32_t n = 16384;
    const auto c2l = kavo::fmm::plan_for(n, kavo::fmm::Direction::dct2dlt);
    std::printf("%-40s %8.2f\n", "cheb2leg (fmm::apply_batch dct2dlt)",
                tile_ratio([&](std::size_t count, const double* x, kavo::fmm::BatchLayout layout,
                               double* y) { kavo::fmm::apply_batch(*c2l, count, x, layout, y, layout); },
                           n, 16));
    for (const Case& c : cases) {
      const auto p = kavo::families::detail::make_plan(c.conversion, n, Method::fmm);
      std::printf("%-40s %8.2f\n", c.name,
                  tile_ratio([&](std::size_t count, const double* x, kavo::fmm::BatchLayout layout,
                                 double* y) { kavo::families::apply(*p, count, x, layout, y, layout); },
                             n, 16));
    }
  }
  if (tiles_only) return 0;
  std::printf("\ndirect / fmm apply at small n (the crossover)\n");
  for (std::uint32_t n : {129u, 160u, 192u, 256u, 320u, 384u, 512u, 768u, 1024u, 1536u, 2048u}) {
    for (const Case& c : cases) {
      if (std::strstr(c.name, "->") == nullptr || c.name[0] == 'r' || c.name[0] == 'l') continue;
      const auto direct = kavo::families::detail::make_plan(c.conversion, n, Method::direct);
      const auto fmm = kavo::families::detail::make_plan(c.conversion, n, Method::fmm);
      const double d = apply_seconds(*direct, n), f = apply_seconds(*fmm, n);
      std::printf("%-40s %8u direct %9.2f us  fmm %9.2f us  %.2f\n", c.name, n, d * 1e6, f * 1e6, d / f);
    }
  }
  return 0;
}
