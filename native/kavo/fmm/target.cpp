// The steps of the target in force (target.h).
#include "kavo/fmm/target.h"

#include <array>

#include "kavo/fmm/fmm.h"
#include "kavo/target/target.h"

namespace kavo::fmm::detail {
namespace {

using target::Target;

// The steps of each target's path, by target; null for a target this build lacks, which is never
// in force.
constexpr std::array<const Steps*, target::count> steps_by_target =
    target::table<const Steps*>([]<Target t>() { return &StepsOf<target::path_for(t, lowest_target)>::steps; });

}  // namespace

const Steps& steps() noexcept { return *steps_by_target[target::index(target::current())]; }

}  // namespace kavo::fmm::detail

namespace kavo::fmm {

const char* step_target() noexcept { return target::name(target::path_for(target::current(), detail::lowest_target)); }

}  // namespace kavo::fmm
