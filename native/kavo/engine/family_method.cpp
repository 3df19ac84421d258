// The family conversions of the engine (engine.h): the vectors through families::apply with the
// request's plan, in units of whole vectors (units.h), gathered and scattered unscaled.
//
// families::apply asks its Poll between pieces of its own (about 10 to 20 ms each), so a call
// that can be stopped stops within a unit too, and a stopped unit is not scattered. Its result
// for a vector depends only on the vector and the plan (and for fmm the build and processor), so
// neither the number of threads nor the units change a bit of the output.
#include "kavo/engine/engine.h"
#include "kavo/engine/units.h"
#include "kavo/families/families.h"

namespace kavo::engine {
namespace {

Outcome apply_plan(const void* context, std::size_t count, const double* x, double* y, fmm::BatchLayout layout,
                   const fmm::ParallelFor& parallel, const families::Poll& poll) noexcept {
  const families::Plan& plan = *static_cast<const families::Plan*>(context);
  switch (families::apply(plan, count, x, layout, y, layout, parallel, poll)) {
    case families::Outcome::done: return Outcome::done;
    case families::Outcome::stopped: return Outcome::stopped;
    case families::Outcome::no_memory: break;
  }
  return Outcome::no_memory;
}

}  // namespace

Outcome run_family(const Request& r) noexcept {
  if (r.n == 0 || r.m == 0) return Outcome::done;
  return run_units(r, {apply_plan, r.family});
}

}  // namespace kavo::engine
