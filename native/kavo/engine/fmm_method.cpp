// The fmm method of the engine (engine.h): the vectors through the fast multipole products of
// kavo/fmm, with one plan for the whole request.
//
// Steps of run_fmm():
// 1. The plan for n and the conversion's product (product_of) from fmm::plan_for, the library's
//    cache (made there on first use). A plan too small for a level runs the exact kernels and
//    gives their bits; the direct method gives the same bits quicker, batched, so such requests
//    go there.
// 2. The threads, from the work (work_of), as for direct.
// 3. The units of work: tiles of vectors where they pay (units_of), else single vectors. Each is
//    gathered, scaled, into x[j * ld + k], converted by fmm::apply_batch with the layout
//    {1, ld} (so that the library takes a tile's vectors side by side, its far-field products
//    matrix-matrix products), and scattered from y.
//    - With a unit for each thread at least, the units are shared out to the threads, each with
//      buffers of its own and each unit converted on its thread alone;
//    - otherwise the units go one after the other, each on all the threads: the library's tasks
//      through a ParallelFor on the package's pool, the gathering and scattering in parts of
//      rows.
// 4. A call that can be stopped (Request::should_stop) asks before each unit; a unit that has
//    started is finished (a tile takes about 20 ms at n = 65536, one vector about 40 ms at 2^20).
//
// The library's result for a vector depends only on the vector (fmm.h: not on the batch, the
// tasks or the threads), and the scalings are single multiplications, so neither the number of
// threads nor the units change a bit of the output.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "kavo/engine/buffers.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/engine.h"
#include "kavo/engine/gather_scatter.h"
#include "kavo/engine/stop.h"
#include "kavo/fmm/fmm.h"
#include "kavo/pool/pool.h"

namespace kavo::engine {
namespace {

// Vectors the library converts together (its tile): about twice as quick per vector as one at a
// time from n = 1024 to 16384, but about as slow for half a tile as for a whole one.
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

// The library's product for a conversion: D for cheb2leg, N for leg2cheb.
fmm::Direction product_of(SeriesConversion conversion) noexcept {
  return conversion == SeriesConversion::cheb2leg ? fmm::Direction::dct2dlt : fmm::Direction::dlt2dct;
}

// The ParallelFor of the library on the package's pool; its context is the number of workers.
void on_pool(void* context, std::size_t count, fmm::ParallelFor::Body body, void* body_context) noexcept {
  auto task = [body, body_context](std::size_t index, unsigned) noexcept { body(body_context, index); };
  pool::run(*static_cast<const unsigned*>(context), count, task);
}

// Rows of a vector per task when `workers` threads share its gathering and scattering.
constexpr std::uint64_t rows_per_task = 1 << 15;

// One unit, vectors [v0, v0 + count), through the plan in `b` (x[j * ld + k] and y likewise; ld =
// 1 for one vector), on `workers` threads.
struct Unit {
  const Request& r;
  const fmm::Plan& plan;
  std::size_t v0, count;
  Buffers& b;
  unsigned workers;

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

  bool run() const noexcept {
    const std::size_t l = ld();
    move([&](std::uint64_t first, std::uint64_t last) { gather_part(r, v0, count, b.x.get(), l, first, last); });
    unsigned threads = workers;
    fmm::ParallelFor parallel;
    if (threads > 1) parallel = {on_pool, &threads, threads};
    const fmm::BatchLayout layout{1, static_cast<std::ptrdiff_t>(l)};
    if (!fmm::apply_batch(plan, count, b.x.get(), layout, b.y.get(), layout, parallel)) return false;
    move([&](std::uint64_t first, std::uint64_t last) { scatter_part(r, v0, count, b.y.get(), l, first, last); });
    return true;
  }
};

}  // namespace

Outcome run_fmm(const Request& r) noexcept {
  if (r.n == 0 || r.m == 0) return Outcome::done;
  const std::shared_ptr<const fmm::Plan> plan = fmm::plan_for(r.n, product_of(r.conversion));
  if (plan == nullptr) return Outcome::no_memory;
  if (fmm::plan_is_exact(*plan)) return run_direct(r);
  const unsigned threads = threads_for(work_of(Method::fmm, r.n, r.m), r.workers);
  const Units units = units_of(r, threads);
  // With a unit for each thread at least, the units are shared out to the threads, each
  // converted on its thread alone; with fewer, they go in turn, each on all the threads.
  const bool shared_out = units.count >= threads;
  const unsigned outer = shared_out ? threads : 1, inner = shared_out ? 1 : threads;
  const std::unique_ptr<Buffers[]> buffers(new (std::nothrow) Buffers[outer]);
  if (!buffers) return Outcome::no_memory;
  const std::size_t ld = units.tiles > 0 ? leading_dimension(tile) : 1;
  for (unsigned t = 0; t < outer; ++t)
    if (!buffers[t].make(std::size_t{r.n} * ld)) return Outcome::no_memory;
  std::atomic<bool> failed{false};
  Stop stop(r);
  auto task = [&](std::size_t unit, unsigned participant) noexcept {
    if (stop.skip(participant)) return;
    const Unit u{r, *plan, units.first(unit), units.size(unit), buffers[participant], inner};
    if (!u.run()) failed.store(true, std::memory_order_relaxed);
  };
  pool::run(outer, units.count, task);
  return failed.load(std::memory_order_relaxed) ? Outcome::no_memory : stop.outcome();
}

}  // namespace kavo::engine
