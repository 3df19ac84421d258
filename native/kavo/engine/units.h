// Requests converted a unit of whole vectors at a time by a library's batched product (fmm's
// apply_batch, families' apply): the way of the fmm method and of the family conversions.
// Internal to kavo_engine.
//
// Steps of run_units():
// 1. The threads, from the work (work_of of the request's method), as for direct.
// 2. The units of work: tiles of vectors where they pay (units_of), else single vectors. Each is
//    gathered into x[j * ld + k], converted by the product with the layout {1, ld} (so that the
//    library takes a tile's vectors side by side, its products with tables matrix-matrix
//    products), and scattered from y. Units of one vector skip either move where the vectors
//    are adjacent native doubles: the product reads the input where it is unless cheb2leg scales
//    it, and writes the output there (leg2cheb's then scaled in place) unless it would write
//    into the memory it reads.
//    - With a unit for each thread at least, the units are shared out to the threads, each with
//      buffers of its own and each unit converted on its thread alone;
//    - otherwise the units go one after the other, each on all the threads: the library's tasks
//      through a ParallelFor on the package's pool, the gathering and scattering in parts of
//      rows.
// 3. A call that can be stopped (Request::should_stop) asks before each unit, and the product
//    may ask between its own pieces (the Poll it is given, on the unit's thread); a unit that
//    the product stops is not scattered.
//
// A product whose result for a vector depends only on the vector (both libraries promise it)
// gives every vector the same bits whatever the threads and the units.
#ifndef KAVO_ENGINE_UNITS_H
#define KAVO_ENGINE_UNITS_H

#include <cstddef>

#include "kavo/engine/engine.h"
#include "kavo/families/families.h"
#include "kavo/fmm/fmm.h"

namespace kavo::engine {

// y = the product of x for `count` vectors, both laid out as `layout`, the library's tasks run by
// `parallel`; `poll` (on the calling thread) tells whether the request stops, and the product
// answers stopped when it does.
struct UnitProduct {
  Outcome (*apply)(const void* context, std::size_t count, const double* x, double* y, fmm::BatchLayout layout,
                   const fmm::ParallelFor& parallel, const families::Poll& poll) noexcept;
  const void* context;
};

Outcome run_units(const Request& request, const UnitProduct& product) noexcept;

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_UNITS_H
