// The cores of the stages summed directly, one vector at a time: bands, running sums and the
// parity products of dense stages in O(count^2). Internal to kavo_families.
//
// Every output element is summed in one fixed order (a product's row i: acc = +0, then
// acc += (G(k) H(s)) x_j for j = i, i + 2, ...), so its bits depend on nothing but its inputs:
// rows are taken eight at a time (lanes of one vector of the compiler's, one chain each, leading
// entries masked to +0), alone at the ends, in any split among threads.
#ifndef KAVO_FAMILIES_DIRECT_H
#define KAVO_FAMILIES_DIRECT_H

#include <cstdint>

#include "kavo/families/plan.h"

namespace kavo::families::detail {

// Rows [first, end) of a product (end <= count) of the input x (x[j] for j < count, already
// shifted); y[i] for those rows. The tables are padded by `table_padding` values.
inline constexpr unsigned table_padding = 8;
void product_rows(const Product& p, const double* x, double* y, std::uint32_t first, std::uint32_t end) noexcept;
// The terms rows [first, end) of a product of `count` take, for cutting work into pieces.
double product_terms(std::uint32_t count, std::uint32_t first, std::uint32_t end) noexcept;

// y = out . Core (in . x) of a band step for n elements (transposed as the step says), entry
// (0, 0) included, in one pass.
void band(const Step& step, std::uint32_t n, const double* x, double* y) noexcept;
// y = out . Core (in . x) of a sums step, in one pass.
void sums(const Step& step, std::uint32_t n, const double* x, double* y) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_DIRECT_H
