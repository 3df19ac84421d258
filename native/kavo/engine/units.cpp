// Requests converted in units of whole vectors (units.h).
#include "kavo/engine/units.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "kavo/engine/buffers.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/gather_scatter.h"
#include "kavo/engine/stop.h"
#include "kavo/pool/pool.h"

namespace kavo::engine {
namespace {

// Vectors the libraries convert together (their tile): about twice as quick per vector as one at
// a time from n = 1024 to 16384, but about as slow for half a tile as for a whole one.
constexpr std::size_t tile = 16;

// Tiles while a tile's buffer holds at most 2^20 doubles (8 MiB, n <= 65536); single vectors
// beyond, where each thread's buffers would grow past what a tile gains.
bool tiles_for(std::uint32_t n) noexcept { return std::size_t{n} * tile <= (std::size_t{1} << 20); }

// The units of work of a call: tiles first (the last one part of a tile if at least half a tile
// is left), then the vectors left one by one.
struct Units {
  std::size_t tiles, count, m;
  std::size_t first(std::size_t unit) const noexcept { return unit < tiles ? unit * tile : m - (count - unit); }
  std::size_t size(std::size_t unit) const noexcept {
    return unit + 1 < tiles ? tile : unit + 1 == tiles ? m - (count - tiles) - unit * tile : 1;
  }
};

// The units for `threads` threads: tiles on one thread; on several only where they end sooner
// than single vectors shared out, since a tile, which one thread converts, takes about as long as
// eight vectors one by one (tile / 2).
Units units_of(const Request& r, unsigned threads) noexcept {
  std::size_t tiles = tiles_for(r.n) ? r.m / tile : 0;
  if (threads > 1) {
    const std::size_t with_tiles = tile / 2 * ((tiles + threads - 1) / threads);
    const std::size_t one_by_one = (r.m + threads - 1) / threads;
    if (with_tiles >= one_by_one) tiles = 0;
  }
  std::size_t rest = r.m - tiles * tile;
  if (tiles > 0 && rest >= tile / 2) ++tiles, rest = 0;
  return {tiles, tiles + rest, r.m};
}

// The ParallelFor of the libraries on the package's pool; its context is the number of workers.
void on_pool(void* context, std::size_t count, fmm::ParallelFor::Body body, void* body_context) noexcept {
  auto task = [body, body_context](std::size_t index, unsigned) noexcept { body(body_context, index); };
  pool::run(*static_cast<const unsigned*>(context), count, task);
}

// The Poll of a product on the thread `participant` of the call: the call's stop.
struct Polled {
  Stop& stop;
  unsigned participant;
};
bool polled_stop(void* context) noexcept {
  const Polled& p = *static_cast<const Polled*>(context);
  return p.stop.skip(p.participant);
}

// Rows of a vector per task when `workers` threads share its gathering and scattering.
constexpr std::uint64_t rows_per_task = 1 << 15;

// Whether every vector of `place` is n adjacent native doubles, each at an address of a double.
bool adjacent_doubles(const Request& r, const Place& place) noexcept {
  const auto apart = [](std::ptrdiff_t bytes) noexcept { return bytes % std::ptrdiff_t{sizeof(double)} == 0; };
  if (place.element != Element::f64 || (place.step != sizeof(double) && r.n > 1)) return false;
  if (reinterpret_cast<std::uintptr_t>(place.data) % alignof(double) != 0) return false;
  return std::all_of(place.stride, place.stride + r.dims, apart);
}

// Where units of one vector find their input and put their output: in the caller's memory itself
// where the vectors are adjacent doubles that are not scaled on the way (cheb2leg's input is,
// leg2cheb's output in place, after the product), else in the buffers. The output goes there
// only when the product does not read the same memory (the output is the input itself).
struct Direct {
  bool in, out;
};
Direct direct_for(const Request& r, const Units& units) noexcept {
  if (units.tiles > 0) return {false, false};
  const bool series = r.family == nullptr;
  const bool in = !(series && r.conversion == SeriesConversion::cheb2leg) && adjacent_doubles(r, r.in);
  const bool out = adjacent_doubles(r, r.out) && !(in && r.out.data == r.in.data);
  return {in, out};
}

// The address of vector v of `place`, whose strides are whole doubles.
double* vector_at(const Request& r, const Place& place, std::size_t v) noexcept {
  char* at = place.data;
  for (int k = r.dims - 1; k >= 0; --k) {
    const auto extent = static_cast<std::size_t>(r.shape[k]);
    at += static_cast<std::ptrdiff_t>(v % extent) * place.stride[k];
    v /= extent;
  }
  return reinterpret_cast<double*>(at);
}

// One unit, vectors [v0, v0 + count), through the product in `b` (x[j * ld + k] and y likewise;
// ld = 1 for one vector), on `workers` threads, the call's participant `participant`.
struct Unit {
  const Request& r;
  const UnitProduct& product;
  std::size_t v0, count;
  Buffers& b;
  Direct direct;  // for units of one vector
  unsigned workers;
  Stop& stop;
  unsigned participant;

  std::size_t ld() const noexcept { return count == 1 ? 1 : leading_dimension(count); }

  // Gathering or scattering, in parts of rows_per_task rows when the threads share it.
  template <class Part>
  void move(Part part) const noexcept {
    const std::uint64_t n = r.n, parts = workers > 1 ? (n + rows_per_task - 1) / rows_per_task : 1;
    auto task = [&](std::size_t index, unsigned) noexcept {
      const std::uint64_t first = index * n / parts, last = (index + 1) * n / parts;
      part(first, last);
    };
    pool::run(workers, parts, task);
  }

  Outcome run() const noexcept {
    const std::size_t l = ld();
    const double* x = direct.in ? vector_at(r, r.in, v0) : b.x.get();
    double* y = direct.out ? vector_at(r, r.out, v0) : b.y.get();
    if (!direct.in)
      move([&](std::uint64_t first, std::uint64_t last) { gather_part(r, v0, count, b.x.get(), l, first, last); });
    unsigned threads = workers;
    fmm::ParallelFor parallel;
    if (threads > 1) parallel = {on_pool, &threads, threads};
    Polled polled{stop, participant};
    families::Poll poll;
    if (stop.stoppable()) poll = {polled_stop, &polled};
    const fmm::BatchLayout layout{1, static_cast<std::ptrdiff_t>(l)};
    const Outcome outcome = product.apply(product.context, count, x, y, layout, parallel, poll);
    if (outcome != Outcome::done) return outcome;
    // Written in place, the output is scattered onto itself: scaled for leg2cheb, else as it is.
    if (direct.out && !(r.family == nullptr && r.conversion == SeriesConversion::leg2cheb)) return Outcome::done;
    move([&](std::uint64_t first, std::uint64_t last) { scatter_part(r, v0, count, y, l, first, last); });
    return Outcome::done;
  }
};

}  // namespace

Outcome run_units(const Request& r, const UnitProduct& product) noexcept {
  const unsigned threads = threads_for(work_of(r.method, r.n, r.m), r.workers);
  const Units units = units_of(r, threads);
  // With a unit for each thread at least, the units are shared out to the threads, each
  // converted on its thread alone; with fewer, they go in turn, each on all the threads.
  const bool shared_out = units.count >= threads;
  const unsigned outer = shared_out ? threads : 1, inner = shared_out ? 1 : threads;
  const std::unique_ptr<Buffers[]> buffers(new (std::nothrow) Buffers[outer]);
  if (!buffers) return Outcome::no_memory;
  const std::size_t ld = units.tiles > 0 ? leading_dimension(tile) : 1;
  const Direct direct = direct_for(r, units);
  for (unsigned t = 0; t < outer; ++t)
    if (!buffers[t].make(std::size_t{r.n} * ld, !direct.in, !direct.out)) return Outcome::no_memory;
  std::atomic<bool> failed{false};
  Stop stop(r);
  auto task = [&](std::size_t unit, unsigned participant) noexcept {
    if (stop.skip(participant)) return;
    const Unit u{r,     product, units.first(unit), units.size(unit), buffers[participant], direct,
                 inner, stop,    participant};
    if (u.run() == Outcome::no_memory) failed.store(true, std::memory_order_relaxed);
  };
  pool::run(outer, units.count, task);
  return failed.load(std::memory_order_relaxed) ? Outcome::no_memory : stop.outcome();
}

}  // namespace kavo::engine
