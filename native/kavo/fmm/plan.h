// What a plan holds and how it is made. Internal to kavo_fmm.
#ifndef KAVO_FMM_PLAN_H
#define KAVO_FMM_PLAN_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/steps.h"

namespace kavo::fmm {

namespace detail {
// Memory for doubles: `count` of them, uninitialised, 64-byte aligned, and for large blocks on
// huge pages where the system gives them on request (a 100 MB plan otherwise costs more in page
// faults than in arithmetic); null when it cannot be had, or is more than the machine has.
double* allocate_doubles(std::size_t count) noexcept;
void free_doubles(double* p) noexcept;
struct FreeDoubles {
  void operator()(double* p) const noexcept { free_doubles(p); }
};
}  // namespace detail

struct Plan {
  std::uint32_t n = 0;
  Direction direction = Direction::dct2dlt;
  detail::PlanData data;  // data.g.levels == 0: the exact kernels
  std::size_t bytes = 0;
  std::unique_ptr<double[], detail::FreeDoubles> storage;
};

namespace detail {

// make_plan with another largest half-side of the smallest squares (clamped to 32 ... 64).
std::shared_ptr<const Plan> make_plan_with(std::uint32_t n, Direction direction, std::uint32_t max_side) noexcept;

// Physical memory in bytes (0 when unknown): no plan or workspace larger than this is tried.
std::size_t physical_memory() noexcept;

}  // namespace detail
}  // namespace kavo::fmm

#endif  // KAVO_FMM_PLAN_H
