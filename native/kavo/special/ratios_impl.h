// ratios over an array in packs of KAVO_SPECIAL_PARTS vectors of KAVO_SPECIAL_NATIVE_BYTES, the
// path of the target KAVO_SPECIAL_TARGET (all three set by the file that includes this). A last
// part shorter than a pack is done in one pack padded with copies of its first z, whose values are
// not written.
#ifndef KAVO_SPECIAL_RATIOS_IMPL_H
#define KAVO_SPECIAL_RATIOS_IMPL_H

#include "kavo/special/evaluate.h"
#include "kavo/special/paths.h"

namespace kavo::special::detail {
namespace {

typedef double Native __attribute__((vector_size(KAVO_SPECIAL_NATIVE_BYTES)));
// A vector at any address of a double.
typedef double NativeAt __attribute__((vector_size(KAVO_SPECIAL_NATIVE_BYTES), aligned(8)));
constexpr std::size_t native_lanes = KAVO_SPECIAL_NATIVE_BYTES / 8;
constexpr unsigned parts = KAVO_SPECIAL_PARTS;
constexpr std::size_t lanes = native_lanes * parts;
using Lanes = Pack<Native, parts>;

}  // namespace

template <>
void RatiosOf<target::Target::KAVO_SPECIAL_TARGET>::run(const Ratio& r, const double* z, double* out,
                                                        std::size_t count) noexcept {
  std::size_t k = 0;
  for (; k + lanes <= count; k += lanes) {
    Lanes v;
    for (unsigned i = 0; i < parts; ++i) v.v[i] = *reinterpret_cast<const NativeAt*>(z + k + i * native_lanes);
    const Lanes y = evaluate(r, v);
    for (unsigned i = 0; i < parts; ++i) *reinterpret_cast<NativeAt*>(out + k + i * native_lanes) = y.v[i];
  }
  if (k < count) {
    Lanes v;
    for (std::size_t i = 0; i < lanes; ++i) v.v[i / native_lanes][i % native_lanes] = z[k + i < count ? k + i : k];
    const Lanes y = evaluate(r, v);
    for (std::size_t i = 0; k + i < count; ++i) out[k + i] = y.v[i / native_lanes][i % native_lanes];
  }
}

}  // namespace kavo::special::detail

#endif  // KAVO_SPECIAL_RATIOS_IMPL_H
