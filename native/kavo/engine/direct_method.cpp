// The direct method of the engine (engine.h): the exact kernels, batched where a batch pays.
//
// Steps of run_direct():
// 1. Choose the threads: one below the break-even work, else at most `workers`.
// 2. Choose how to share the work:
//    - one thread: the vectors in batches of up to batch_limit(n) (a single vector on its own);
//    - enough vectors for a batch of at least dealt_batch(n) for every thread, or more than one batch
//      holds: batches across the threads, each thread with buffers of its own;
//    - fewer vectors: all of them in one batch (fewer than min_batch: one vector at a time) whose
//      rows the threads share.
// 3. For each batch: gather its vectors, scaled, into x[j * ld + v]; run the batched kernel (or,
//    for single vectors, the one-dimensional kernel); scatter y[j * ld + v], scaled, to the
//    output. A vector is read in full before any of its output is written.
// 4. A call that can be stopped (Request::should_stop) does its work in pieces of at most
//    piece_terms (stop.h) and asks between them: a batch, or a vector, whose product is more
//    work goes through the kernels' parts of rows (the batch kernel's parts, or the row split of
//    the one-dimensional kernel) one after the other. A vector or batch whose parts are not all
//    done when the call stops is not written.
//
// Every vector takes the same arithmetic whatever the threads, the batch and the parts: the
// kernels give the bits of the reference kernels for any parts, and the scalings are single
// multiplications by 0.5 or 2.0.
#include <algorithm>
#include <memory>
#include <new>

#include "kavo/engine/buffers.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/engine.h"
#include "kavo/engine/gather_scatter.h"
#include "kavo/engine/stop.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"
#include "kavo/pool/pool.h"

namespace kavo::engine {
namespace {

// The most vectors of one batch: up to 2^16 doubles of input (half a MiB, which stays in the
// level-2 cache with the output), but no fewer than 16 vectors, which a batch needs to pay for
// making its entries, and no more than 256. While the input stays within 2^20 doubles, no fewer
// than the batch kernel's group of 64 vectors either: its panels of rows read the input from the
// outer caches a few times only, and each entry it makes serves every vector of the group (64
// vectors of n = 16384 in one batch took 0.8 of the time of four batches of 16, on a Zen 3).
std::size_t batch_limit(std::uint64_t n) noexcept {
  const std::uint64_t count = std::max<std::uint64_t>(n, 1);
  const std::size_t cached = (std::size_t{1} << 16) / count,
                    group = std::min<std::size_t>(64, (std::size_t{1} << 20) / count);
  return std::clamp<std::size_t>(std::max(cached, group), 16, 256);
}

// The leading dimension of a batch's buffers: gather_scatter.h's, made an odd multiple of 8
// doubles, so that the rows of one parity, 2 ld apart, spread over the sets of the caches (at
// ld = 64 they fall into a sixteenth of them).
std::size_t batch_dimension(std::size_t count) noexcept {
  const std::size_t ld = leading_dimension(count);
  return ld % 16 == 0 ? ld + 8 : ld;
}

// Batches of fewer vectors than this, and the vectors a batch has beyond a multiple of it, go one
// by one through the one-dimensional kernel: in lanes of 2 or 1 the batch kernel is slower than
// that (measured with AVX-512: 1.4 to 1.9 times the one-dimensional calls for 2 and 3 vectors,
// 0.8 to 1.0 for 4 to 6, about 0.5 for 8).
constexpr std::size_t min_batch = 4;

// The kernels of the direct products of one conversion: one vector, a batch, the row split.
struct Products {
  void (*one)(std::uint32_t, const double*, double*) noexcept;
  void (*prepare)(std::uint32_t, double*) noexcept;
  void (*batched)(std::uint32_t, std::size_t, const double*, std::size_t, double*, std::size_t, const double*,
                  std::uint32_t, std::uint32_t) noexcept;
  std::size_t (*split_workspace)(std::uint32_t) noexcept;
  void (*split_prepare)(std::uint32_t, double*) noexcept;
  void (*split_part)(std::uint32_t, const double*, double*, const double*, std::uint32_t, std::uint32_t) noexcept;
};
const Products& products_of(SeriesConversion conversion) noexcept {
  static constexpr Products dct2dlt = {dct2dlt_kernel,          dct2dlt_batched_prepare, dct2dlt_batched,
                                       dct2dlt_split_workspace, dct2dlt_split_prepare,   dct2dlt_split_part};
  static constexpr Products dlt2dct = {dlt2dct_kernel,          dlt2dct_batched_prepare, dlt2dct_batched,
                                       dlt2dct_split_workspace, dlt2dct_split_prepare,   dlt2dct_split_part};
  return conversion == SeriesConversion::cheb2leg ? dct2dlt : dlt2dct;
}

// What the threads of a call share: the request, its kernels, their prepared workspaces and the
// stop.
struct Call {
  const Request& r;
  const Products& k;
  Stop& stop;
  Lease batch_work;  // the batch kernel's, when a batch is large enough for it
  Lease split_work;  // the row split's, when single vectors go in parts
  bool ok = true;    // false when a workspace could not be had

  Call(const Request& request, Stop& s) noexcept : r(request), k(products_of(request.conversion)), stop(s) {}

  double terms(std::size_t vectors) const noexcept { return work_of(Method::direct, r.n, vectors); }

  // Prepares the batch kernel's workspace when batches of `batch` vectors take it.
  void prepare_batches(std::size_t batch) noexcept {
    if (batch < min_batch) return;
    batch_work = Lease(batched_workspace(r.n));
    ok = ok && batch_work;
    if (batch_work) k.prepare(r.n, batch_work.get());
  }
  // Prepares the row split's workspace when single vectors go in more than one piece.
  void prepare_split() noexcept {
    if (stop.pieces(terms(1), r.n) <= 1) return;
    split_work = Lease(k.split_workspace(r.n));
    ok = ok && split_work;
    if (split_work) k.split_prepare(r.n, split_work.get());
  }

  // y = the product of x for one vector on the thread `participant`: the one-dimensional kernel,
  // or the row split in pieces; false when the call stopped before the last.
  bool one(const double* x, double* y, unsigned participant) noexcept {
    const std::uint32_t parts = split_work ? stop.pieces(terms(1), r.n) : 1;
    if (parts <= 1) {
      k.one(r.n, x, y);
      return true;
    }
    for (std::uint32_t part = 0; part < parts; ++part) {
      if (part > 0 && stop.skip(participant)) return false;
      k.split_part(r.n, x, y, split_work.get(), part, parts);
    }
    return true;
  }

  // The product of `count` vectors in x[j * ld + v], in pieces; false when the call stopped
  // before the last.
  bool batch(std::size_t count, const double* x, double* y, std::size_t ld, unsigned participant) noexcept {
    const std::uint32_t parts = stop.pieces(terms(count), batched_parts(r.n));
    for (std::uint32_t part = 0; part < parts; ++part) {
      if (part > 0 && stop.skip(participant)) return false;
      k.batched(r.n, count, x, ld, y, ld, batch_work.get(), part, parts);
    }
    return true;
  }
};

// Vectors [v0, v0 + count) on the thread `participant` in `b`, which holds n *
// batch_dimension(count) doubles each (n for one vector). A multiple of min_batch vectors goes
// through the batch kernel, the rest one by one.
void convert_batch(Call& c, std::size_t v0, std::size_t count, Buffers& b, unsigned participant) noexcept {
  const Request& r = c.r;
  if (c.stop.skip(participant)) return;
  const std::size_t batched = count >= min_batch ? count - count % min_batch : 0;
  if (batched > 0) {
    const std::size_t ld = batch_dimension(batched);
    gather(r, v0, batched, b.x.get(), ld);
    if (!c.batch(batched, b.x.get(), b.y.get(), ld, participant)) return;
    scatter(r, v0, batched, b.y.get(), ld);
  }
  for (std::size_t v = v0 + batched; v < v0 + count; ++v) {
    if (v > v0 && c.stop.skip(participant)) return;
    gather(r, v, 1, b.x.get(), 1);
    if (!c.one(b.x.get(), b.y.get(), participant)) return;
    scatter(r, v, 1, b.y.get(), 1);
  }
}

// Whether batches of `batch` vectors out of m leave vectors that go one by one.
bool leaves_single_vectors(std::size_t m, std::size_t batch) noexcept {
  return batch % min_batch != 0 || m % batch % min_batch != 0;
}

// Batches of up to `batch` vectors, shared out to `threads` threads, each with its own buffers.
bool batches(Call& c, std::size_t batch, unsigned threads) noexcept {
  const Request& r = c.r;
  const std::size_t count = (r.m + batch - 1) / batch;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  c.prepare_batches(batch);
  if (leaves_single_vectors(r.m, batch)) c.prepare_split();
  const std::unique_ptr<Buffers[]> buffers(new (std::nothrow) Buffers[threads]);
  bool ok = c.ok && buffers;
  const std::size_t size = batch == 1 ? r.n : std::size_t{r.n} * batch_dimension(batch);
  for (unsigned t = 0; ok && t < threads; ++t) ok = buffers[t].make(size);
  if (!ok) return false;
  auto task = [&](std::size_t index, unsigned participant) noexcept {
    const std::size_t v0 = index * batch;
    convert_batch(c, v0, std::min(batch, r.m - v0), buffers[participant], participant);
  };
  pool::run(threads, count, task);
  return true;
}

// All vectors in one batch whose rows `threads` threads share.
bool shared_rows(Call& c, unsigned threads) noexcept {
  const Request& r = c.r;
  const std::size_t ld = batch_dimension(r.m);
  c.prepare_batches(r.m);
  Buffers b;
  if (!b.make(std::size_t{r.n} * ld) || !c.ok) return false;
  const std::uint32_t most = batched_parts(r.n);
  // At least four parts per thread, and a whole number of parts per thread: the parts are of
  // equal work, so that the threads end together.
  const std::uint32_t wanted = std::max(std::min<std::uint32_t>(4 * threads, most), c.stop.pieces(c.terms(r.m), most));
  const std::uint32_t parts = std::min(most, (wanted + threads - 1) / threads * threads);
  // The threads gather and scatter the batch, too, a few rows each at a time.
  const std::uint64_t pieces = 4 * threads, rows = (r.n + pieces - 1) / pieces;
  const auto first = [&](std::size_t piece) noexcept { return std::min<std::uint64_t>(piece * rows, r.n); };
  auto gather_rows = [&](std::size_t piece, unsigned) noexcept {
    gather_part(r, 0, r.m, b.x.get(), ld, first(piece), first(piece + 1));
  };
  pool::run(threads, pieces, gather_rows);
  auto task = [&](std::size_t part, unsigned participant) noexcept {
    if (c.stop.skip(participant)) return;
    c.k.batched(r.n, r.m, b.x.get(), ld, b.y.get(), ld, c.batch_work.get(), static_cast<std::uint32_t>(part), parts);
  };
  pool::run(threads, parts, task);
  if (c.stop.stopped()) return true;
  auto scatter_rows = [&](std::size_t piece, unsigned) noexcept {
    scatter_part(r, 0, r.m, b.y.get(), ld, first(piece), first(piece + 1));
  };
  pool::run(threads, pieces, scatter_rows);
  return true;
}

// One vector after the other, each with its rows shared by `threads` threads.
bool one_vector_rows(Call& c, unsigned threads) noexcept {
  const Request& r = c.r;
  Buffers b;
  const Lease work(c.k.split_workspace(r.n));
  if (!b.make(r.n) || !work) return false;
  c.k.split_prepare(r.n, work.get());
  const auto parts = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(4 * threads, c.stop.pieces(c.terms(1), r.n)), r.n));
  for (std::size_t v = 0; v < r.m && !c.stop.stopped(); ++v) {
    gather(r, v, 1, b.x.get(), 1);
    auto task = [&](std::size_t part, unsigned participant) noexcept {
      if (c.stop.skip(participant)) return;
      c.k.split_part(r.n, b.x.get(), b.y.get(), work.get(), static_cast<std::uint32_t>(part), parts);
    };
    pool::run(threads, parts, task);
    if (!c.stop.stopped()) scatter(r, v, 1, b.y.get(), 1);
  }
  return true;
}

// Batches dealt to threads are no smaller than this (or batch_limit, if smaller): below, the batch
// kernel makes each entry for too few vectors. Measured on a Zen 3 with AVX2, 64 vectors of
// n = 16384 on 4 workers: batches of 4 (16 of them) took 0.69 of one worker's time, batches of
// 16 (one per worker) 0.26, and one batch of 64 whose rows the workers share 0.8 of that
// (64 x 4096: 0.93). Below 4096 coefficients the shared batch costs more than it saves (64 x 1024:
// 1.25 times batches of 16).
std::size_t dealt_batch(std::uint64_t n) noexcept { return n >= 4096 ? 64 : 16; }

bool convert_all(Call& c, unsigned threads) noexcept {
  const Request& r = c.r;
  const std::size_t limit = batch_limit(r.n);
  if (threads == 1) return batches(c, std::min(r.m, limit), 1);
  // About four batches per thread, to even out the work, but none below dealt_batch; with fewer
  // vectors than a batch for every thread, the threads share the rows of one batch instead, or,
  // with more than a batch holds, take one batch each.
  const std::size_t quarter = (r.m + 4 * threads - 1) / (4 * threads);
  const std::size_t batch = std::min(limit, std::max(quarter, dealt_batch(r.n)));
  if (r.m >= batch * threads) return batches(c, batch, threads);
  if (r.m > limit) return batches(c, (r.m + threads - 1) / threads, threads);
  if (r.m >= min_batch) return shared_rows(c, threads);
  return one_vector_rows(c, threads);
}

}  // namespace

Outcome run_direct(const Request& r) noexcept {
  if (r.n == 0 || r.m == 0) return Outcome::done;
  Stop stop(r);
  Call c(r, stop);
  if (!convert_all(c, threads_for(work_of(Method::direct, r.n, r.m), r.workers))) return Outcome::no_memory;
  return stop.outcome();
}

}  // namespace kavo::engine
