// The O(n) stages of one vector in one pass each (direct.h): a band with its scalings and entry
// (0, 0), and running sums.
//
// Every element keeps the arithmetic of the stage written out in full: x' = in . x (x'_0 = 0
// where entry (0, 0) is kept apart), acc = +0, acc += b_t x'_j in the order of t, y = out . acc,
// then y_0 with entry (0, 0); rows whose terms all lie inside the vector take a loop without
// bounds, the few at the ends the general one.
#include <cstddef>

#include "kavo/families/direct.h"

namespace kavo::families::detail {
namespace {

struct BandPass {
  const double* b;
  const double* in;   // null: ones
  const double* out;  // null: ones
  const double* x;
  double* y;
  std::uint32_t n, stride, width;
  bool zero_first;  // x'_0 = 0

  double scaled(std::uint32_t j) const noexcept {
    const double v = in != nullptr ? in[j] * x[j] : x[j];
    return zero_first && j == 0 ? 0.0 : v;
  }
  double finished(std::uint32_t i, double acc) const noexcept { return out != nullptr ? out[i] * acc : acc; }

  // Row m of the plain band (terms m + stride t < n) or column j of the transposed one (terms
  // stride t <= j), bounds checked.
  void edge_row(std::uint32_t m) const noexcept {
    double acc = 0;
    for (std::uint32_t t = 0; t <= width && m + stride * t < n; ++t)
      acc += b[std::size_t{t} * n + m] * scaled(m + stride * t);
    y[m] = finished(m, acc);
  }
  void edge_column(std::uint32_t j) const noexcept {
    double acc = 0;
    for (std::uint32_t t = 0; t <= width && stride * t <= j; ++t)
      acc += b[std::size_t{t} * n + j - stride * t] * scaled(j - stride * t);
    y[j] = finished(j, acc);
  }

  // Rows [first, end) of the plain band, or columns of the transposed one, every term inside;
  // Width > 0 fixes the width at compile time. Term t of element o reads x_k, k = o + stride t
  // (plain: b at row o) or k = o - stride t (transposed: b at row k).
  template <bool Transposed, bool In, bool Out, std::uint32_t Width>
  void lines(std::uint32_t first, std::uint32_t end) const noexcept {
    const std::uint32_t w = Width > 0 ? Width : width, s = stride;
    for (std::uint32_t o = first; o < end; ++o) {
      double acc = 0;
      for (std::uint32_t t = 0; t <= w; ++t) {
        const std::uint32_t k = Transposed ? o - s * t : o + s * t;
        acc += b[std::size_t{t} * n + (Transposed ? k : o)] * (In ? in[k] * x[k] : x[k]);
      }
      y[o] = Out ? out[o] * acc : acc;
    }
  }

  template <bool Transposed, bool In, bool Out>
  void inner_of(std::uint32_t first, std::uint32_t end) const noexcept {
    if (width == 1) lines<Transposed, In, Out, 1>(first, end);
    else if (width == 2) lines<Transposed, In, Out, 2>(first, end);
    else lines<Transposed, In, Out, 0>(first, end);
  }

  template <bool In, bool Out>
  void inner(bool transposed, std::uint32_t first, std::uint32_t end) const noexcept {
    if (transposed) inner_of<true, In, Out>(first, end);
    else inner_of<false, In, Out>(first, end);
  }
};

}  // namespace

void band(const Step& step, std::uint32_t n, const double* x, double* y) noexcept {
  if (n == 0) return;
  const BandPass p{step.band.data(),
                   step.in.empty() ? nullptr : step.in.data(),
                   step.out.empty() ? nullptr : step.out.data(),
                   x,
                   y,
                   n,
                   step.stride,
                   static_cast<std::uint32_t>(step.width),
                   step.corner && !step.transposed};
  const std::uint64_t reach = std::uint64_t{p.stride} * p.width;
  // The rows without bounds: [1, n - reach) plain (row 0 may meet x'_0 = 0), [reach, n) transposed.
  std::uint32_t first = 0, end = 0;
  if (!step.transposed && reach + 1 < n) first = 1, end = static_cast<std::uint32_t>(n - reach);
  if (step.transposed && reach < n) first = static_cast<std::uint32_t>(reach), end = n;
  const auto edge = [&](std::uint32_t i) { step.transposed ? p.edge_column(i) : p.edge_row(i); };
  for (std::uint32_t i = 0; i < first; ++i) edge(i);
  if (p.in != nullptr && p.out != nullptr) p.inner<true, true>(step.transposed, first, end);
  else if (p.in != nullptr) p.inner<true, false>(step.transposed, first, end);
  else if (p.out != nullptr) p.inner<false, true>(step.transposed, first, end);
  else p.inner<false, false>(step.transposed, first, end);
  for (std::uint32_t i = end > first ? end : first; i < n; ++i) edge(i);
  if (step.corner) y[0] = step.transposed ? step.corner_value * x[0] : y[0] + step.corner_value * x[0];
}

namespace {

// Running sums of stride 1 or 2, from the last element down (plain) or the first up (transposed).
template <bool In, bool Out, unsigned Stride>
void sums_pass(const double* in, const double* out, std::uint32_t n, bool transposed, const double* x,
               double* y) noexcept {
  // One sum per residue class; -0 + v is v for every v (the first term alone).
  double acc[2] = {-0.0, -0.0};
  const auto add = [&](std::uint32_t i) {
    double& a = acc[Stride == 1 ? 0 : i % 2];
    a = (In ? in[i] * x[i] : x[i]) + a;
    y[i] = Out ? out[i] * a : a;
  };
  if (!transposed) {
    for (std::uint32_t m = n; m-- > 0;) add(m);
  } else {
    for (std::uint32_t j = 0; j < n; ++j) add(j);
  }
}

template <unsigned Stride>
void sums_of(const Step& step, std::uint32_t n, const double* x, double* y) noexcept {
  const double* in = step.in.empty() ? nullptr : step.in.data();
  const double* out = step.out.empty() ? nullptr : step.out.data();
  if (in != nullptr && out != nullptr) sums_pass<true, true, Stride>(in, out, n, step.transposed, x, y);
  else if (in != nullptr) sums_pass<true, false, Stride>(in, out, n, step.transposed, x, y);
  else if (out != nullptr) sums_pass<false, true, Stride>(in, out, n, step.transposed, x, y);
  else sums_pass<false, false, Stride>(in, out, n, step.transposed, x, y);
}

}  // namespace

void sums(const Step& step, std::uint32_t n, const double* x, double* y) noexcept {
  if (step.stride == 2) sums_of<2>(step, n, x, y);
  else sums_of<1>(step, n, x, y);
}

}  // namespace kavo::families::detail
