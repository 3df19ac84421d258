// What a plan holds and how it is made. Internal to kavo_fmm.
#ifndef KAVO_FMM_PLAN_H
#define KAVO_FMM_PLAN_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/steps.h"
#include "kavo/support/doubles.h"

namespace kavo::fmm {

struct Plan {
  std::uint32_t n = 0;
  Direction direction = Direction::dct2dlt;  // dlt2dct for a kernel plan
  bool kernel = false;                       // made by make_kernel_plan (kernel.h)
  detail::PlanData data;                     // data.g.levels == 0: the exact kernels
  std::size_t bytes = 0;
  support::Doubles storage;  // the tables of data, on huge pages when large
};

namespace detail {

// make_plan with another largest half-side of the smallest squares (clamped to 32 ... 64).
std::shared_ptr<const Plan> make_plan_with(std::uint32_t n, Direction direction, std::uint32_t max_side) noexcept;

// Physical memory in bytes (0 when unknown): no plan or workspace larger than this is tried.
using support::physical_memory;

}  // namespace detail
}  // namespace kavo::fmm

#endif  // KAVO_FMM_PLAN_H
