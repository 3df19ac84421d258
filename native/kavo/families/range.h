// Inputs the multipole method cannot take as they are, for the dense steps of the fmm method:
// values far from 1 and infinities and NaNs. Internal to kavo_families.
//
// A kernel plan takes finite inputs whose largest |x_j| times the kernel's largest |G H| (2^peak,
// within a factor of a few) lies within 2^-900 and 2^900. Any other input vector of a dense step
// is prepared: its infinities and NaNs recorded and replaced by +0, the rest scaled by the power
// of two that brings its largest |x_j| to 2^-peak (exact, but for values that become subnormal).
// After the products, each product's output is scaled back (one rounding where it becomes
// subnormal) and every recorded value added to the rows it reaches (i <= j of its parity in the
// product's coordinates) with the sign of the exact entry G(k) H(s): a row gets +-inf where the
// values that reach it give infinities of one sign, NaN where they give both, where a NaN reaches
// or where the entry is 0; a row none reaches keeps the bits of the prepared vector's result. The
// signs of G and H are constant past a few arguments, so this is O(count) per product and vector
// with a few exceptions per row.
#ifndef KAVO_FAMILIES_RANGE_H
#define KAVO_FAMILIES_RANGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo/families/plan.h"

namespace kavo::families::detail {

struct Prepared {
  int exponent = 0;                      // the copy is x 2^exponent
  std::vector<std::uint32_t> positions;  // the infinities and NaNs, ascending
  std::vector<double> values;
  bool changed() const noexcept { return exponent != 0 || !positions.empty(); }
};

// Whether finite inputs whose largest |x_j| is `largest` go to the multipole method as they are.
bool ordinary(double largest, int peak) noexcept;

// Prepares x[j * stride], j < length, in place for products whose kernels peak near 2^peak.
void prepare(double* x, std::ptrdiff_t stride, std::uint32_t length, int peak, Prepared& prepared);

// Turns y[i * stride], rows i < p.count of product p of the prepared input, into those of the
// original.
void finish(const Product& p, const Prepared& prepared, double* y, std::ptrdiff_t stride);

// About log2 of the largest |G(k) H(s)| of a product (sampled where power laws peak: the ends).
int peak_of(const Product& p) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_RANGE_H
