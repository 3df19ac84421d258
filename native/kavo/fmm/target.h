// Which instruction set the steps run on: the one place that knows which exist. Every target
// gives the same bits; a lower one can be forced, so that each path can be tested on one machine.
// Internal to kavo_fmm.
#ifndef KAVO_FMM_TARGET_H
#define KAVO_FMM_TARGET_H

#include "kavo/fmm/steps.h"

namespace kavo::fmm::detail {

enum class Target : int { portable = 0, avx2 = 1, avx512 = 2 };

const char* target_name(Target target) noexcept;
// Whether this build and this processor can run `target`.
bool target_supported(Target target) noexcept;
// The target in force: the best supported one, unless the environment variable
// KAVO_KERNEL_TARGET, read at the first use, names a lower one (as for the exact kernels;
// "reference" means portable here), or force_target chose another since.
Target target() noexcept;
// Makes every thread use `target` from now on; false, and nothing changed, if it is not supported.
bool force_target(Target target) noexcept;
// The steps of the target in force.
const Steps& steps() noexcept;

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_TARGET_H
