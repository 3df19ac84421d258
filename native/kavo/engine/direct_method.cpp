// The direct method of the engine (engine.h): the exact kernels, batched where a batch pays.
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
#include "kavo/engine/engine.h"

#include <algorithm>
#include <memory>
#include <new>

#include "kavo/engine/buffers.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/gather_scatter.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"
#include "kavo/pool/pool.h"

namespace kavo::engine {
namespace {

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

// The kernels of the direct products of one conversion.
struct Products {
  void (*one)(std::uint32_t, const double*, double*) noexcept;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*batched)(std::uint32_t, std::size_t, const double*, std::size_t, double*, std::size_t, const double*,
                  std::uint32_t, std::uint32_t) noexcept;
};
const Products& products_of(SeriesConversion conversion) noexcept {
  static constexpr Products dct2dlt = {dct2dlt_kernel, dct2dlt_batched_prepare, dct2dlt_batched};
  static constexpr Products dlt2dct = {dlt2dct_kernel, dlt2dct_batched_prepare, dlt2dct_batched};
  return conversion == SeriesConversion::cheb2leg ? dct2dlt : dlt2dct;
}

// Vectors [v0, v0 + count) on this thread in `b`, which holds n * leading_dimension(count) doubles
// each (n for one vector); `work` is the prepared workspace of the batch kernel. A multiple of
// min_batch vectors goes through the batch kernel, the rest one by one.
void convert_batch(const Request& r, const Products& k, const double* work, std::size_t v0, std::size_t count,
                   Buffers& b) noexcept {
  const std::size_t batched = count >= min_batch ? count - count % min_batch : 0;
  if (batched > 0) {
    const std::size_t ld = leading_dimension(batched);
    gather(r, v0, batched, b.x.get(), ld);
    k.batched(r.n, batched, b.x.get(), ld, b.y.get(), ld, work, 0, 1);
    scatter(r, v0, batched, b.y.get(), ld);
  }
  for (std::size_t v = v0 + batched; v < v0 + count; ++v) {
    gather(r, v, 1, b.x.get(), 1);
    k.one(r.n, b.x.get(), b.y.get());
    scatter(r, v, 1, b.y.get(), 1);
  }
}

// The batch kernel's workspace, prepared; empty when no batch is large enough for the kernel.
Lease prepared_work(const Request& r, const Products& k, std::size_t batch, bool& ok) noexcept {
  if (batch < min_batch) return Lease();
  Lease work(batched_workspace(r.n));
  ok = ok && work;
  if (work) k.prepare(r.n, work.get());
  return work;
}

// Batches of up to `batch` vectors, shared out to `threads` threads, each with its own buffers.
bool batches(const Request& r, std::size_t batch, unsigned threads) noexcept {
  const Products& k = products_of(r.conversion);
  const std::size_t count = (r.m + batch - 1) / batch;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  bool ok = true;
  const Lease work = prepared_work(r, k, batch, ok);
  const std::unique_ptr<Buffers[]> buffers(new (std::nothrow) Buffers[threads]);
  ok = ok && buffers;
  const std::size_t size = batch == 1 ? r.n : std::size_t{r.n} * leading_dimension(batch);
  for (unsigned t = 0; ok && t < threads; ++t) ok = buffers[t].make(size);
  if (!ok) return false;
  auto task = [&](std::size_t index, unsigned participant) noexcept {
    const std::size_t v0 = index * batch;
    convert_batch(r, k, work.get(), v0, std::min(batch, r.m - v0), buffers[participant]);
  };
  pool::run(threads, count, task);
  return true;
}

// All vectors in one batch whose rows `threads` threads share.
bool shared_rows(const Request& r, unsigned threads) noexcept {
  const Products& k = products_of(r.conversion);
  const std::size_t ld = leading_dimension(r.m);
  bool ok = true;
  const Lease work = prepared_work(r, k, r.m, ok);
  Buffers b;
  if (!b.make(std::size_t{r.n} * ld) || !ok) return false;
  const std::uint32_t parts = std::min<std::uint32_t>(4 * threads, batched_parts(r.n));
  gather(r, 0, r.m, b.x.get(), ld);
  auto task = [&](std::size_t part, unsigned) noexcept {
    k.batched(r.n, r.m, b.x.get(), ld, b.y.get(), ld, work.get(), static_cast<std::uint32_t>(part), parts);
  };
  pool::run(threads, parts, task);
  scatter(r, 0, r.m, b.y.get(), ld);
  return true;
}

// The kernels' row split of one conversion.
struct Split {
  std::size_t (*workspace)(std::uint32_t) noexcept;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*part)(std::uint32_t, const double*, double*, const double*, std::uint32_t, std::uint32_t) noexcept;
};
const Split& split_of(SeriesConversion conversion) noexcept {
  static constexpr Split dct2dlt = {dct2dlt_split_workspace, dct2dlt_split_prepare, dct2dlt_split_part};
  static constexpr Split dlt2dct = {dlt2dct_split_workspace, dlt2dct_split_prepare, dlt2dct_split_part};
  return conversion == SeriesConversion::cheb2leg ? dct2dlt : dlt2dct;
}

// One vector after the other, each with its rows shared by `threads` threads.
bool one_vector_rows(const Request& r, unsigned threads) noexcept {
  const Split& split = split_of(r.conversion);
  Buffers b;
  const Lease work(split.workspace(r.n));
  if (!b.make(r.n) || !work) return false;
  split.prepare(r.n, work.get());
  const auto parts = static_cast<std::uint32_t>(std::min<std::uint64_t>(4 * threads, r.n));
  for (std::size_t v = 0; v < r.m; ++v) {
    gather(r, v, 1, b.x.get(), 1);
    auto task = [&](std::size_t part, unsigned) noexcept {
      split.part(r.n, b.x.get(), b.y.get(), work.get(), static_cast<std::uint32_t>(part), parts);
    };
    pool::run(threads, parts, task);
    scatter(r, v, 1, b.y.get(), 1);
  }
  return true;
}

}  // namespace

bool run_direct(const Request& r) noexcept {
  if (r.n == 0 || r.m == 0) return true;
  const unsigned threads = threads_for(work_of(Method::direct, r.n, r.m), r.workers);
  const std::size_t limit = batch_limit(r.n);
  if (threads == 1) return batches(r, std::min(r.m, limit), 1);
  if (r.m >= 4 * std::size_t{threads}) return batches(r, std::min((r.m + 4 * threads - 1) / (4 * threads), limit), threads);
  if (r.m >= min_batch) return shared_rows(r, threads);
  return one_vector_rows(r, threads);
}

}  // namespace kavo::engine
