// The choices a request is made with: the method that method="auto" takes, and the threads its
// work is worth.
#ifndef KAVO_ENGINE_CHOICE_H
#define KAVO_ENGINE_CHOICE_H

#include <cstddef>
#include <cstdint>

#include "kavo/engine/engine.h"

namespace kavo::engine {

// The method that method="auto" takes for n coefficients: direct below fmm_from(conversion),
// where it is at least as fast as fmm, and fmm from there on.
std::uint32_t fmm_from(SeriesConversion conversion) noexcept;
Method auto_method(SeriesConversion conversion, std::uint32_t n) noexcept;

// The work of converting m vectors of n coefficients by `method`, in terms (about 0.1 ns each on
// one core): the multiply-adds of the direct products and the moving of every coefficient in and
// out, or for fmm as many as take the same time.
double work_of(Method method, std::uint32_t n, std::size_t m) noexcept;

// Whether that much work is worth threads at all, so that the caller knows whether it needs the
// default number of workers.
bool worth_threads(double work) noexcept;

// The number of threads worth using for that much work with at most `workers` threads: 1 below
// the break-even, so that small calls never wait for threads.
unsigned threads_for(double work, unsigned workers) noexcept;

// Sets the work per thread, in terms, below which a request uses fewer threads (0: the default,
// the measured break-even); returns the previous value. For benchmarks, which measure the
// break-even by forcing threads on small conversions, and for tests of the splits.
double set_terms_per_thread(double terms) noexcept;

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_CHOICE_H
