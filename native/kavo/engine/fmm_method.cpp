// The fmm method of the engine (engine.h): the vectors through the fast multipole products of
// kavo/fmm, with one plan for the whole request.
//
// Steps of run_fmm():
// 1. The plan for n and the conversion's product (product_of) from fmm::plan_for, the library's
//    cache (made there on first use). A plan too small for a level runs the exact kernels and
//    gives their bits; the direct method gives the same bits quicker, batched, so such requests
//    go there.
// 2. The vectors in units (units.h), each scaled as it is gathered and scattered and converted
//    by fmm::apply_batch. A unit that has started is finished (a tile takes about 20 ms at
//    n = 65536, one vector about 40 ms at 2^20).
//
// The library's result for a vector depends only on the vector (fmm.h: not on the batch, the
// tasks or the threads), and the scalings are single multiplications, so neither the number of
// threads nor the units change a bit of the output.
#include <memory>

#include "kavo/engine/engine.h"
#include "kavo/engine/units.h"
#include "kavo/fmm/fmm.h"

namespace kavo::engine {
namespace {

// The library's product for a conversion: D for cheb2leg, N for leg2cheb.
fmm::Direction product_of(SeriesConversion conversion) noexcept {
  return conversion == SeriesConversion::cheb2leg ? fmm::Direction::dct2dlt : fmm::Direction::dlt2dct;
}

// A unit's product: fmm::apply_batch with the plan in `context`, which cannot be stopped.
Outcome apply_plan(const void* context, std::size_t count, const double* x, double* y, fmm::BatchLayout layout,
                   const fmm::ParallelFor& parallel, const families::Poll&) noexcept {
  const fmm::Plan& plan = *static_cast<const fmm::Plan*>(context);
  return fmm::apply_batch(plan, count, x, layout, y, layout, parallel) ? Outcome::done : Outcome::no_memory;
}

}  // namespace

Outcome run_fmm(const Request& r) noexcept {
  if (r.n == 0 || r.m == 0) return Outcome::done;
  const std::shared_ptr<const fmm::Plan> plan = fmm::plan_for(r.n, product_of(r.conversion));
  if (plan == nullptr) return Outcome::no_memory;
  if (fmm::plan_is_exact(*plan)) return run_direct(r);
  return run_units(r, {apply_plan, plan.get()});
}

}  // namespace kavo::engine
