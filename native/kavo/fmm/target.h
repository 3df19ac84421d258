// Which steps run: those of the target in force (kavo/target), which every library follows, so
// that one setting puts the whole package on one instruction set. Every target gives the same
// bits. Internal to kavo_fmm.
#ifndef KAVO_FMM_TARGET_H
#define KAVO_FMM_TARGET_H

#include "kavo/fmm/steps.h"
#include "kavo/target/list.h"

namespace kavo::fmm::detail {

// The steps start at portable: under the reference target they are the portable ones.
inline constexpr target::Target lowest_target = target::Target::portable;

// The steps of the target in force.
const Steps& steps() noexcept;

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_TARGET_H
