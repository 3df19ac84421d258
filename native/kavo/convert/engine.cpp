// The conversion engine (engine.h).
//
// Steps of run_direct():
// 1. Choose the threads: one below the break-even work, else at most `workers`.
// 2. Choose how to share the work:
//    - one thread: the vectors in batches of up to batch_limit(n) (a single vector on its own);
//    - enough vectors for every thread: batches across the threads, each thread with buffers of
//      its own;
//    - fewer vectors: all of them in one batch (fewer than min_batch: one vector at a time) whose
//      rows the threads share.
// 3. For each batch: gather its vectors, scaled, into x[j * ld + v]; run the batched kernel (or,
//    for single vectors, the one-dimensional kernel); scatter y[j * ld + v], scaled, to the
//    output. A vector is read in full before any of its output is written.
//
// Every vector takes the same arithmetic whatever the threads and the batch: the kernels give the
// bits of the reference kernels, and the scalings are single multiplications by 0.5 or 2.0.
#include "kavo/convert/engine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "kavo/convert/buffers.h"
#include "kavo/convert/vectors.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"
#include "kavo/pool/pool.h"

namespace kavo::convert {
namespace {

// ---- work ---------------------------------------------------------------------------------

double terms(std::uint64_t n) noexcept { return n < 2 ? 0.0 : static_cast<double>((n - 1) * (n - 1) / 4); }

// Each thread is worth starting for about this many terms (about 40 us on one core): below that,
// waking it costs more than it saves (bench/bench_convert.py measures the break-even).
constexpr double default_terms_per_thread = 4.0e5;
std::atomic<double> terms_per_thread{default_terms_per_thread};

// The most vectors of one batch: up to 2^16 doubles of input (half a MiB, which stays in the
// level-2 cache with the output), but no fewer than 16 vectors, which a batch needs to pay for
// making its entries, and no more than 256.
std::size_t batch_limit(std::uint64_t n) noexcept {
  return std::clamp<std::size_t>((std::size_t{1} << 16) / std::max<std::uint64_t>(n, 1), 16, 256);
}

// Batches of fewer vectors than this, and the vectors a batch has beyond a multiple of it, go one
// by one through the one-dimensional kernel: in lanes of 2 or 1 the batch kernel is slower than
// that (measured with AVX-512: 1.4 to 1.9 times the one-dimensional calls for 2 and 3 vectors,
// 0.8 to 1.0 for 4 to 6, about 0.5 for 8).
constexpr std::size_t min_batch = 4;

struct Kernels {
  void (*one)(std::uint32_t, const double*, double*) noexcept;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*batched)(std::uint32_t, std::size_t, const double*, std::size_t, double*, std::size_t, const double*,
                  std::uint32_t, std::uint32_t) noexcept;
};
const Kernels& kernels_of(Direction d) noexcept {
  static constexpr Kernels dct2dlt = {dct2dlt_kernel, dct2dlt_batched_prepare, dct2dlt_batched};
  static constexpr Kernels dlt2dct = {dlt2dct_kernel, dlt2dct_batched_prepare, dlt2dct_batched};
  return d == Direction::cheb2leg ? dct2dlt : dlt2dct;
}

// The buffers of one thread: a batch's input and output (or one vector's).
struct Scratch {
  Lease x, y;
  bool make(std::size_t count) noexcept {
    x = Lease(count);
    y = Lease(count);
    return x && y;
  }
};

// Vectors [v0, v0 + count) on this thread in `s`, which holds n * leading_dimension(count) doubles
// each (n for one vector); `work` is the prepared workspace of the batch kernel. A multiple of
// min_batch vectors goes through the batch kernel, the rest one by one.
void convert_batch(const Conversion& c, const Kernels& k, const double* work, std::size_t v0, std::size_t count,
                   Scratch& s) noexcept {
  const std::size_t batched = count >= min_batch ? count - count % min_batch : 0;
  if (batched > 0) {
    const std::size_t ld = leading_dimension(batched);
    gather(c, v0, batched, s.x.get(), ld);
    k.batched(c.n, batched, s.x.get(), ld, s.y.get(), ld, work, 0, 1);
    scatter(c, v0, batched, s.y.get(), ld);
  }
  for (std::size_t v = v0 + batched; v < v0 + count; ++v) {
    gather(c, v, 1, s.x.get(), 1);
    k.one(c.n, s.x.get(), s.y.get());
    scatter(c, v, 1, s.y.get(), 1);
  }
}

// The batch kernel's workspace, prepared; empty when no batch is large enough for the kernel.
Lease prepared_work(const Conversion& c, const Kernels& k, std::size_t batch, bool& ok) noexcept {
  if (batch < min_batch) return Lease();
  Lease work(batched_workspace(c.n));
  ok = ok && work;
  if (work) k.prepare(c.n, work.get());
  return work;
}

// Batches of up to `batch` vectors, shared out to `threads` threads, each with its own buffers.
bool batches(const Conversion& c, std::size_t batch, unsigned threads) noexcept {
  const Kernels& k = kernels_of(c.direction);
  const std::size_t count = (c.m + batch - 1) / batch;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  bool ok = true;
  const Lease work = prepared_work(c, k, batch, ok);
  const std::unique_ptr<Scratch[]> scratch(new (std::nothrow) Scratch[threads]);
  ok = ok && scratch;
  const std::size_t size = batch == 1 ? c.n : std::size_t{c.n} * leading_dimension(batch);
  for (unsigned t = 0; ok && t < threads; ++t) ok = scratch[t].make(size);
  if (!ok) return false;
  auto task = [&](std::size_t index, unsigned participant) noexcept {
    const std::size_t v0 = index * batch;
    convert_batch(c, k, work.get(), v0, std::min(batch, c.m - v0), scratch[participant]);
  };
  pool::run(threads, count, task);
  return true;
}

// All vectors in one batch whose rows `threads` threads share.
bool shared_rows(const Conversion& c, unsigned threads) noexcept {
  const Kernels& k = kernels_of(c.direction);
  const std::size_t ld = leading_dimension(c.m);
  bool ok = true;
  const Lease work = prepared_work(c, k, c.m, ok);
  Scratch s;
  if (!s.make(std::size_t{c.n} * ld) || !ok) return false;
  const std::uint32_t parts = std::min<std::uint32_t>(4 * threads, batched_parts(c.n));
  gather(c, 0, c.m, s.x.get(), ld);
  auto task = [&](std::size_t part, unsigned) noexcept {
    k.batched(c.n, c.m, s.x.get(), ld, s.y.get(), ld, work.get(), static_cast<std::uint32_t>(part), parts);
  };
  pool::run(threads, parts, task);
  scatter(c, 0, c.m, s.y.get(), ld);
  return true;
}

// The kernels' row split of one direction.
struct Split {
  std::size_t (*workspace)(std::uint32_t) noexcept;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*part)(std::uint32_t, const double*, double*, const double*, std::uint32_t, std::uint32_t) noexcept;
};
const Split& split_of(Direction d) noexcept {
  static constexpr Split dct2dlt = {dct2dlt_split_workspace, dct2dlt_split_prepare, dct2dlt_split_part};
  static constexpr Split dlt2dct = {dlt2dct_split_workspace, dlt2dct_split_prepare, dlt2dct_split_part};
  return d == Direction::cheb2leg ? dct2dlt : dlt2dct;
}

// One vector after the other, each with its rows shared by `threads` threads.
bool one_vector_rows(const Conversion& c, unsigned threads) noexcept {
  const Split& split = split_of(c.direction);
  Scratch s;
  const Lease work(split.workspace(c.n));
  if (!s.make(c.n) || !work) return false;
  split.prepare(c.n, work.get());
  const auto parts = static_cast<std::uint32_t>(std::min<std::uint64_t>(4 * threads, c.n));
  for (std::size_t v = 0; v < c.m; ++v) {
    gather(c, v, 1, s.x.get(), 1);
    auto task = [&](std::size_t part, unsigned) noexcept {
      split.part(c.n, s.x.get(), s.y.get(), work.get(), static_cast<std::uint32_t>(part), parts);
    };
    pool::run(threads, parts, task);
    scatter(c, v, 1, s.y.get(), 1);
  }
  return true;
}

}  // namespace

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

std::uint32_t fmm_from(Direction direction) noexcept {
  return direction == Direction::cheb2leg ? fmm_from_cheb2leg : fmm_from_leg2cheb;
}

Method auto_method(Direction direction, std::uint32_t n) noexcept {
  return n < fmm_from(direction) ? Method::direct : Method::fmm;
}

// One vector by fmm takes about as long as this many terms of the direct product (0.1 ns each, as
// terms_per_thread counts them) per coefficient: about 16 ns per coefficient on one core for n
// from 1024 to 65536 (bench/bench_convert.py), more for longer vectors.
constexpr double fmm_terms_per_coefficient = 160;

double work_of(Method method, std::uint32_t n, std::size_t m) noexcept {
  const double direct = terms(n);
  const double per_vector = method == Method::fmm ? std::min(direct, fmm_terms_per_coefficient * n) : direct;
  return per_vector * static_cast<double>(m);
}

bool worth_threads(double work) noexcept { return work >= 2 * terms_per_thread.load(std::memory_order_relaxed); }

unsigned threads_for(double work, unsigned workers) noexcept {
  const double worth = work / terms_per_thread.load(std::memory_order_relaxed);
  const double most = std::min<double>({static_cast<double>(workers), static_cast<double>(pool::max_threads), worth});
  return most < 2.0 ? 1u : static_cast<unsigned>(most);
}

bool run_direct(const Conversion& c) noexcept {
  if (c.n == 0 || c.m == 0) return true;
  const unsigned threads = threads_for(work_of(Method::direct, c.n, c.m), c.workers);
  const std::size_t limit = batch_limit(c.n);
  if (threads == 1) return batches(c, std::min(c.m, limit), 1);
  if (c.m >= 4 * std::size_t{threads}) return batches(c, std::min((c.m + 4 * threads - 1) / (4 * threads), limit), threads);
  if (c.m >= min_batch) return shared_rows(c, threads);
  return one_vector_rows(c, threads);
}

bool run(const Conversion& c) noexcept { return c.method == Method::fmm ? run_fmm(c) : run_direct(c); }

double set_terms_per_thread(double terms) noexcept {
  return terms_per_thread.exchange(terms > 0 ? terms : default_terms_per_thread, std::memory_order_relaxed);
}

}  // namespace kavo::convert
