// The choices of a request (choice.h): the crossover of method="auto" and the break-even of
// threads, both measured.
#include "kavo/engine/choice.h"

#include <algorithm>
#include <atomic>

#include "kavo/pool/pool.h"

namespace kavo::engine {
namespace {

double terms(std::uint64_t n) noexcept { return n < 2 ? 0.0 : static_cast<double>((n - 1) * (n - 1) / 4); }

// Each thread is worth starting for about this many terms (about 40 us on one core): below that,
// waking it costs more than it saves (bench/bench_convert.py measures the break-even).
constexpr double default_terms_per_thread = 4.0e5;
std::atomic<double> terms_per_thread{default_terms_per_thread};

// The crossovers of method="auto", measured by bench/bench_convert.py on one core of an Intel
// Xeon (family 6, model 167) against the direct path's best kernel (AVX-512):
// - one vector: fmm is quicker from n = 256 to 288 on (cheb2leg) and from 288 (leg2cheb); at
//   n = 320 direct takes 1.8x (cheb2leg) and 1.35x (leg2cheb) as long;
// - 64 vectors, where direct's batched kernel is about 3x quicker per vector: only from n = 512
//   on; at 320 fmm takes 1.15x as long.
// The crossover depends on n alone, so that the bits of a vector do not depend on the others
// of its call; it is where the worst loss of either case is least: one vector never loses, a
// batch loses at most about 1.2x (n from 288 or 320 to 512).
constexpr std::uint32_t fmm_from_cheb2leg = 288;
constexpr std::uint32_t fmm_from_leg2cheb = 320;

// Moving a vector costs about this many terms per coefficient besides its products: reading the
// input, gathering it (scaled) into the kernels' buffers, scattering the result and writing the
// output. Measured on one core with m vectors of n in rows or in columns: 5 to 7 ns per vector
// for n = 1 and 2 (10^7 vectors), 2.2 to 2.9 ns per coefficient for n = 4 to 16, where the
// products are a few terms. Without it a (10^7, 2) conversion counted as no work at all: it held
// the interpreter lock for its 66 ms and took no threads, which bring it to 33 ms on 4 and 26 ms
// on 8.
constexpr double moved_terms_per_coefficient = 25;

// One vector by fmm takes about as long as this many terms of the direct product (0.1 ns each, as
// terms_per_thread counts them) per coefficient: about 16 ns per coefficient on one core for n
// from 1024 to 65536 (bench/bench_convert.py), more for longer vectors.
constexpr double fmm_terms_per_coefficient = 160;

}  // namespace

std::uint32_t fmm_from(SeriesConversion conversion) noexcept {
  return conversion == SeriesConversion::cheb2leg ? fmm_from_cheb2leg : fmm_from_leg2cheb;
}

Method auto_method(SeriesConversion conversion, std::uint32_t n) noexcept {
  return n < fmm_from(conversion) ? Method::direct : Method::fmm;
}

double work_of(Method method, std::uint32_t n, std::size_t m) noexcept {
  // fmm's figure was measured on whole conversions: it includes the moving.
  const double direct = terms(n) + moved_terms_per_coefficient * n;
  const double per_vector = method == Method::fmm ? std::min(direct, fmm_terms_per_coefficient * n) : direct;
  return per_vector * static_cast<double>(m);
}

bool worth_threads(double work) noexcept { return work >= 2 * terms_per_thread.load(std::memory_order_relaxed); }

unsigned threads_for(double work, unsigned workers) noexcept {
  const double worth = work / terms_per_thread.load(std::memory_order_relaxed);
  const double most = std::min<double>({static_cast<double>(workers), static_cast<double>(pool::max_threads), worth});
  return most < 2.0 ? 1u : static_cast<unsigned>(most);
}

double set_terms_per_thread(double terms) noexcept {
  return terms_per_thread.exchange(terms > 0 ? terms : default_terms_per_thread, std::memory_order_relaxed);
}

}  // namespace kavo::engine
