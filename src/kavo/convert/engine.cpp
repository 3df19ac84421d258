// The conversion engine (engine.h).
//
// Steps of run():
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
#include <cstring>
#include <memory>
#include <new>

#include "kavo/convert/buffers.h"
#include "kavo/kernels/batched.h"
#include "kavo/kernels/kernels.h"
#include "kavo/pool/pool.h"

namespace kavo::convert {
namespace {

// ---- elements -----------------------------------------------------------------------------

template <Element E>
inline double read(const char* p) noexcept {
  if constexpr (E == Element::f64 || E == Element::f64_swapped) {
    std::uint64_t bits;
    std::memcpy(&bits, p, 8);
    if constexpr (E == Element::f64_swapped) bits = __builtin_bswap64(bits);
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
  } else {
    std::uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (E == Element::f32_swapped) bits = __builtin_bswap32(bits);
    float x;
    std::memcpy(&x, &bits, 4);
    return x;  // exact
  }
}

template <Element E>
inline void write(char* p, double value) noexcept {
  if constexpr (E == Element::f64 || E == Element::f64_swapped) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if constexpr (E == Element::f64_swapped) bits = __builtin_bswap64(bits);
    std::memcpy(p, &bits, 8);
  } else {
    const float rounded = static_cast<float>(value);  // the one rounding to binary32
    std::uint32_t bits;
    std::memcpy(&bits, &rounded, 4);
    if constexpr (E == Element::f32_swapped) bits = __builtin_bswap32(bits);
    std::memcpy(p, &bits, 4);
  }
}

// Calls fn.template operator()<E>() for the runtime element e.
template <class Fn>
inline void with_element(Element e, Fn&& fn) noexcept {
  switch (e) {
    case Element::f64: return fn.template operator()<Element::f64>();
    case Element::f32: return fn.template operator()<Element::f32>();
    case Element::f64_swapped: return fn.template operator()<Element::f64_swapped>();
    case Element::f32_swapped: return fn.template operator()<Element::f32_swapped>();
  }
}

// ---- vectors ------------------------------------------------------------------------------

// The byte offsets of consecutive vectors in the input and the output.
class Cursor {
 public:
  Cursor(const Conversion& c, std::size_t v) noexcept : c_(c) {
    for (int k = c.dims - 1; k >= 0; --k) {
      const auto extent = static_cast<std::size_t>(c.shape[k]);
      index_[k] = static_cast<std::ptrdiff_t>(v % extent);
      v /= extent;
      in_ += index_[k] * c.in.stride[k];
      out_ += index_[k] * c.out.stride[k];
    }
  }
  std::ptrdiff_t in() const noexcept { return in_; }
  std::ptrdiff_t out() const noexcept { return out_; }
  void next() noexcept {
    for (int k = c_.dims - 1; k >= 0; --k) {
      in_ += c_.in.stride[k];
      out_ += c_.out.stride[k];
      if (++index_[k] < c_.shape[k]) return;
      in_ -= index_[k] * c_.in.stride[k];
      out_ -= index_[k] * c_.out.stride[k];
      index_[k] = 0;
    }
  }

 private:
  const Conversion& c_;
  std::ptrdiff_t index_[max_outer_dims] = {};
  std::ptrdiff_t in_ = 0, out_ = 0;
};

// Vectors go through gather and scatter eight at a time, so that each row of a batch, eight
// lanes of it (one cache line), is written or read at once while the eight vectors stream.
constexpr std::size_t together = 8;

// Rows 1 .. n-1 of `group` vectors (group = together, or fewer with Group = 0): to[j * ld + k] =
// element j at p[k], times 0.5 if Halve.
template <Element E, bool Halve, std::size_t Group>
void gather_rows(std::uint64_t n, const char* const* p, std::ptrdiff_t step, std::size_t group, double* to,
                 std::size_t ld) noexcept {
  const std::size_t count = Group != 0 ? Group : group;
  for (std::uint64_t j = 1; j < n; ++j) {
    double* row = to + j * ld;
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * step;
    for (std::size_t k = 0; k < count; ++k) row[k] = Halve ? read<E>(p[k] + at) * 0.5 : read<E>(p[k] + at);
  }
}

// Element j at p[k] = from[j * ld + k], times 2.0 if Double, for rows 1 .. n-1.
template <Element E, bool Double, std::size_t Group>
void scatter_rows(std::uint64_t n, char* const* p, std::ptrdiff_t step, std::size_t group, const double* from,
                  std::size_t ld) noexcept {
  const std::size_t count = Group != 0 ? Group : group;
  for (std::uint64_t j = 1; j < n; ++j) {
    const double* row = from + j * ld;
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * step;
    for (std::size_t k = 0; k < count; ++k) write<E>(p[k] + at, Double ? row[k] * 2.0 : row[k]);
  }
}

// x[j * ld + k] = element j of vector v0 + k (k < count), as b for the kernel:
// b_0 = c_0, b_j = c_j * 0.5 when converting Chebyshev coefficients.
void gather(const Conversion& c, std::size_t v0, std::size_t count, double* x, std::size_t ld) noexcept {
  const bool halve = c.direction == Direction::cheb2leg;
  with_element(c.in.element, [&]<Element E>() noexcept {
    Cursor cursor(c, v0);
    for (std::size_t k0 = 0; k0 < count; k0 += together) {
      const std::size_t group = std::min(together, count - k0);
      const char* p[together];
      for (std::size_t k = 0; k < group; ++k, cursor.next()) p[k] = c.in.data + cursor.in();
      double* to = x + k0;
      for (std::size_t k = 0; k < group; ++k) to[k] = read<E>(p[k]);
      if (group == together)
        (halve ? gather_rows<E, true, together> : gather_rows<E, false, together>)(c.n, p, c.in.step, group, to, ld);
      else
        (halve ? gather_rows<E, true, 0> : gather_rows<E, false, 0>)(c.n, p, c.in.step, group, to, ld);
    }
  });
}

// Element j of output vector v0 + k = y[j * ld + k], from b: c_0 = b_0, c_j = b_j * 2.0 when
// converting to Chebyshev coefficients.
void scatter(const Conversion& c, std::size_t v0, std::size_t count, const double* y, std::size_t ld) noexcept {
  const bool twice = c.direction == Direction::leg2cheb;
  with_element(c.out.element, [&]<Element E>() noexcept {
    Cursor cursor(c, v0);
    for (std::size_t k0 = 0; k0 < count; k0 += together) {
      const std::size_t group = std::min(together, count - k0);
      char* p[together];
      for (std::size_t k = 0; k < group; ++k, cursor.next()) p[k] = c.out.data + cursor.out();
      const double* from = y + k0;
      for (std::size_t k = 0; k < group; ++k) write<E>(p[k], from[k]);
      if (group == together)
        (twice ? scatter_rows<E, true, together> : scatter_rows<E, false, together>)(c.n, p, c.out.step, group, from, ld);
      else
        (twice ? scatter_rows<E, true, 0> : scatter_rows<E, false, 0>)(c.n, p, c.out.step, group, from, ld);
    }
  });
}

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

// A leading dimension for batches of `count` vectors: whole vectors of 8 lanes, and not a
// multiple of 128 lanes, where every other row of a batch (as the kernel reads them) would fall
// into the same sets of a 4 KiB-way cache.
std::size_t leading_dimension(std::size_t count) noexcept {
  std::size_t ld = (count + 7) / 8 * 8;
  if (ld % 128 == 0) ld += 8;
  return ld;
}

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

bool worth_threads(std::uint32_t n, std::size_t m) noexcept {
  return terms(n) * static_cast<double>(m) >= 2 * terms_per_thread.load(std::memory_order_relaxed);
}

unsigned threads_for(std::uint32_t n, std::size_t m, unsigned workers) noexcept {
  const double worth = terms(n) * static_cast<double>(m) / terms_per_thread.load(std::memory_order_relaxed);
  const double most = std::min<double>({static_cast<double>(workers), static_cast<double>(pool::max_threads), worth});
  return most < 2.0 ? 1u : static_cast<unsigned>(most);
}

bool run(const Conversion& c) noexcept {
  if (c.n == 0 || c.m == 0) return true;
  const unsigned threads = threads_for(c.n, c.m, c.workers);
  const std::size_t limit = batch_limit(c.n);
  if (threads == 1) return batches(c, std::min(c.m, limit), 1);
  if (c.m >= 4 * std::size_t{threads}) return batches(c, std::min((c.m + 4 * threads - 1) / (4 * threads), limit), threads);
  if (c.m >= min_batch) return shared_rows(c, threads);
  return one_vector_rows(c, threads);
}

double set_terms_per_thread(double terms) noexcept {
  return terms_per_thread.exchange(terms > 0 ? terms : default_terms_per_thread, std::memory_order_relaxed);
}

}  // namespace kavo::convert
