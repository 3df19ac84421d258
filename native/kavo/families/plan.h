// What a plan holds: the chain's stages with their tables for one n and method. Internal to
// kavo_families.
//
// A dense stage is one or two parity products in the terms of the multipole method's kernel plans
// (kavo/fmm/kernel.h): y_i = sum over j >= i, j - i even, j < count of G((j - i) / 2) H((i + j) / 2)
// x_{j + shift}. Stride 2 (ultraspherical) is one product, G(z) = g(z), H(z) = h(z); stride 1 (a
// full triangle) is two: the entries with n - m even, G(z) = g(2z), H(z) = h(2z), and those with
// n - m odd, the input shifted by one, G(z) = g(2z + 1), H(z) = h(2z + 1), count n - 1.
//
// A transposed dense stage is the product of the reversed vectors: with N the length the
// multipole method pads n to (n for the direct method), the input (in . x) is reversed into a
// vector of N (zeros first), multiplied by the products whose H is read backwards,
// H'(z) = h(2N - 2 - shift - 2z) (stride 1) or h(N - 1 - z) (stride 2), and reversed back; the
// partition of N maps onto itself under i -> N - 1 - j, so the far field keeps its distance from
// the kernel's singular corner.
#ifndef KAVO_FAMILIES_PLAN_H
#define KAVO_FAMILIES_PLAN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kavo/families/chain.h"
#include "kavo/families/families.h"
#include "kavo/fmm/fmm.h"

namespace kavo::families::detail {

// A factor read at an affine argument: f(mul z + add).
struct Argument {
  Factor f;
  long long mul = 1, add = 0;
};

struct Product {
  std::uint32_t count = 0;
  unsigned shift = 0;
  Argument g, h;
  // The direct method's tables: g_rev[t] = G(rows - 1 - t) for t < rows = (count + 1) / 2, and
  // h[s] = H(s) for s < count; or the multipole method's plan.
  std::vector<double> g_rev, h_table;
  std::shared_ptr<const fmm::Plan> plan;
  int peak = 0;  // about log2 of the largest |G H| (range.h)
};

struct Step {
  Kind kind = Kind::scale;
  unsigned stride = 1;
  bool transposed = false;
  std::vector<double> in, out;  // empty: all ones
  int width = 0;
  std::vector<double> band;  // band: entry (m, m + stride t) at band[t * n + m]
  bool corner = false;
  double corner_value = 1;
  std::uint32_t length = 0;  // dense: the length of the vectors its products work on
  unsigned parts = 0;
  Product products[2];
};

}  // namespace kavo::families::detail

namespace kavo::families {

struct Plan {
  Conversion conversion;
  std::uint32_t n = 0;
  Method method = Method::direct;
  std::vector<detail::Step> steps;
  std::uint32_t length = 0;  // the longest vector of any step
  std::size_t bytes = 0;
};

}  // namespace kavo::families

namespace kavo::families::detail {

// A new plan, or null when its memory cannot be had.
std::shared_ptr<const Plan> make_plan(const Conversion& conversion, std::uint32_t n, Method method) noexcept;

// The length a transposed dense step of the fmm method works on: the padded count of the
// multipole method's partition of n (n itself up to fmm::exact_up_to).
std::uint32_t padded_length(std::uint32_t n) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_PLAN_H
