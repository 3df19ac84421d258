// The array evaluation of each instruction set, one file each (ratios_<target>.cpp, compiled
// with its target's flag alone), chosen at run time by ratio.cpp. Every path gives the bits of
// the scalar evaluation. Internal to kavo_special.
//
// No header that defines inline functions of the standard library, as in evaluate.h.
#ifndef KAVO_SPECIAL_PATHS_H
#define KAVO_SPECIAL_PATHS_H

#include <cstddef>

#include "kavo/special/special.h"
#include "kavo/target/list.h"

namespace kavo::special::detail {

// The paths start at portable: under the reference target they are the portable one.
inline constexpr target::Target lowest_target = target::Target::portable;

// RatiosOf<t>::run(r, z, out, count): ratios (special.h) in vectors of t, where this build
// compiles t (target::compiled); none for the reference.
template <target::Target t>
struct RatiosOf {
  static void run(const Ratio& r, const double* z, double* out, std::size_t count) noexcept;
};
#define KAVO_SPECIAL_RATIOS_OF(t) \
  template <>                     \
  void RatiosOf<target::Target::t>::run(const Ratio& r, const double* z, double* out, std::size_t count) noexcept;
KAVO_TARGET_EACH(KAVO_SPECIAL_RATIOS_OF)
#undef KAVO_SPECIAL_RATIOS_OF

}  // namespace kavo::special::detail

#endif  // KAVO_SPECIAL_PATHS_H
