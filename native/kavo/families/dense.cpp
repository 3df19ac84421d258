// The core of a dense step (dense.h).
#include "kavo/families/dense.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kavo/families/direct.h"
#include "kavo/families/range.h"
#include "kavo/fmm/kernel.h"

namespace kavo::families::detail {
namespace {

// Terms of one round of a direct product: about 10 to 20 ms on one core.
constexpr double round_terms = 1 << 24;

struct Rows {
  const Product* product;
  const DenseWork* work;
  unsigned part;
  std::size_t vectors;
  const std::uint32_t* cuts;  // piece i: rows [cuts[i], cuts[i + 1])
};

void rows_body(void* context, std::size_t index) noexcept {
  const Rows& r = *static_cast<const Rows*>(context);
  for (std::size_t v = 0; v < r.vectors; ++v)
    product_rows(*r.product, r.work->input(v) + r.product->shift, r.work->part(r.part, v), r.cuts[index],
                 r.cuts[index + 1]);
}

// One product of every vector, directly: rows cut into pieces of equal work, `per_round` pieces
// to a round, the poll asked after each round.
bool direct_product(const Product& p, unsigned part, std::size_t vectors, const DenseWork& work,
                    const fmm::ParallelFor& parallel, const Poll& poll) {
  const std::uint32_t count = p.count;
  const double terms = product_terms(count, 0, count) * static_cast<double>(vectors);
  const std::size_t rounds = static_cast<std::size_t>(std::ceil(terms / round_terms));
  const std::size_t per_round = parallel.run != nullptr && parallel.workers > 1 ? 4 * std::size_t{parallel.workers} : 1;
  const std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(rounds * per_round, count));
  std::vector<std::uint32_t> cuts(pieces + 1);
  for (std::size_t k = 0; k <= pieces; ++k) {
    // (count - r)^2 = (1 - k / pieces) count^2: equal areas of the triangle.
    const double r = count * (1 - std::sqrt(1 - static_cast<double>(k) / static_cast<double>(pieces)));
    cuts[k] = k == pieces ? count : std::min<std::uint32_t>(count, static_cast<std::uint32_t>(r));
  }
  Rows rows{&p, &work, part, vectors, cuts.data()};
  for (std::size_t first = 0; first < pieces; first += per_round) {
    const std::size_t these = std::min(per_round, pieces - first);
    Rows round = rows;
    round.cuts = cuts.data() + first;
    if (parallel.run == nullptr || these == 1) {
      for (std::size_t i = 0; i < these; ++i) rows_body(&round, i);
    } else {
      parallel.run(parallel.context, these, rows_body, &round);
    }
    if (first + these < pieces && poll.should_stop != nullptr && poll.should_stop(poll.context)) return false;
  }
  return true;
}

// x' = in . x into a vector of `length` (x'_0 = 0 where entry (0, 0) is kept apart); transposed,
// reversed, zeros first. Unit: x's elements contiguous.
template <bool Unit>
void scaled_input(const Step& step, std::uint32_t n, std::uint32_t length, const double* x, std::ptrdiff_t stride,
                  double* into) noexcept {
  const auto at = [&](std::uint32_t j) { return x[Unit ? j : static_cast<std::ptrdiff_t>(j) * stride]; };
  double* to = into;
  if (step.transposed) {
    std::fill(into, into + (length - n), 0.0);
    to = into + (length - n);
  }
  if (step.in.empty())
    for (std::uint32_t j = 0; j < n; ++j) to[j] = at(j);
  else
    for (std::uint32_t j = 0; j < n; ++j) to[j] = step.in[j] * at(j);
  if (step.transposed) std::reverse(to, to + n);
  if (step.corner && !step.transposed && n > 0) into[0] = 0;
}

// Whether x[0 .. length) is finite, and its largest finite |x_j|.
bool range_of(const double* x, std::uint32_t length, double& largest) noexcept {
  bool finite = true;
  double top = 0;
  for (std::uint32_t j = 0; j < length; ++j) {
    if (std::isfinite(x[j])) top = std::max(top, std::fabs(x[j]));
    else finite = false;
  }
  largest = top;
  return finite;
}

// y = out . the core's sum (reversed back where transposed). Unit: y's elements contiguous.
template <bool Unit>
void finished_output(const Step& step, std::uint32_t n, std::uint32_t length, const double* sum, double* y,
                     std::ptrdiff_t stride) noexcept {
  const double* from = step.transposed ? sum + (length - n) : sum;
  const auto put = [&](std::uint32_t i, double v) { y[Unit ? i : static_cast<std::ptrdiff_t>(i) * stride] = v; };
  for (std::uint32_t i = 0; i < n; ++i) {
    const double v = from[step.transposed ? n - 1 - i : i];
    put(i, step.out.empty() ? v : step.out[i] * v);
  }
}

}  // namespace

Outcome dense_step(const Plan& plan, const Step& step, std::size_t vectors, const Vectors& x, DenseWork& work,
                   const VectorsOf<double>& y, const fmm::ParallelFor& parallel, const Poll& poll) noexcept {
  const std::uint32_t n = plan.n, length = step.length;
  bool multipole = false, all_multipole = true;
  int peak = 0;
  for (unsigned part = 0; part < step.parts; ++part) {
    multipole = multipole || step.products[part].plan != nullptr;
    all_multipole = all_multipole && step.products[part].plan != nullptr;
    peak = std::max(peak, step.products[part].peak);
  }
  // The multipole method takes a tile side by side; the direct products and the multipole
  // method's single vectors (its contiguous path) one after the other.
  work.arrange(vectors, all_multipole && vectors > 1);
  const VectorsOf<double> in = work.inputs();
  // x' = in . x (x'_0 = 0 where entry (0, 0) is kept apart); transposed, the reversed vector of
  // `length`, zeros first.
  const bool zero_first = step.corner && !step.transposed;
  // Side by side, element by element across the vectors, so that each pass reads and writes in
  // order; one after the other, vector by vector.
  const bool side_by_side = in.vector_stride == 1 && vectors > 1;
  if (side_by_side) {
    if (step.transposed)
      for (std::uint32_t j = 0; j < length - n; ++j)
        for (std::size_t v = 0; v < vectors; ++v) in(v, j) = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t at = step.transposed ? length - 1 - j : j;
      for (std::size_t v = 0; v < vectors; ++v) {
        const double value = step.in.empty() ? x(v, j) : step.in[j] * x(v, j);
        in(v, at) = zero_first && j == 0 ? 0.0 : value;
      }
    }
  } else {
    for (std::size_t v = 0; v < vectors; ++v) {
      double* to = work.input(v);
      if (x.contiguous()) scaled_input<true>(step, n, length, x.at(v), 1, to);
      else scaled_input<false>(step, n, length, x.at(v), x.element_stride, to);
    }
  }
  try {
    // The inputs the multipole method cannot take as they are (range.h), one record per vector:
    // found in one pass over all of them, prepared one by one (rare).
    std::vector<Prepared> prepared(multipole ? vectors : 0);
    if (multipole) {
      std::vector<double> largest(vectors, 0.0);
      std::vector<unsigned char> finite(vectors, 1);
      if (side_by_side) {
        for (std::uint32_t j = 0; j < length; ++j)
          for (std::size_t v = 0; v < vectors; ++v) {
            const double value = in(v, j);
            if (std::isfinite(value)) largest[v] = std::max(largest[v], std::fabs(value));
            else finite[v] = 0;
          }
      } else {
        for (std::size_t v = 0; v < vectors; ++v) finite[v] = range_of(work.input(v), length, largest[v]);
      }
      for (std::size_t v = 0; v < vectors; ++v)
        if (!finite[v] || !ordinary(largest[v], peak))
          prepare(work.input(v), in.element_stride, length, peak, prepared[v]);
    }
    for (unsigned part = 0; part < step.parts; ++part) {
      const Product& p = step.products[part];
      if (p.plan != nullptr) {
        const fmm::BatchLayout layout = work.layout();
        if (!fmm::apply_kernel(*p.plan, vectors, work.input(0) + p.shift * in.element_stride, layout,
                               work.part(part, 0), layout, parallel))
          return Outcome::no_memory;
      } else if (!direct_product(p, part, vectors, work, parallel, poll)) {
        return Outcome::stopped;
      }
      for (std::size_t v = 0; v < prepared.size(); ++v)
        if (prepared[v].changed()) finish(p, prepared[v], work.part(part, v), in.element_stride);
      if (part + 1 < step.parts && poll.should_stop != nullptr && poll.should_stop(poll.context))
        return Outcome::stopped;
    }
  } catch (const std::bad_alloc&) {
    return Outcome::no_memory;
  }
  // y = out . (the products' sum, reversed back where transposed), and entry (0, 0).
  const VectorsOf<double> even = work.parts(0), odd = work.parts(1);
  if (side_by_side) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t k = step.transposed ? length - 1 - i : i;
      const bool both = step.parts == 2 && k + 1 < length;
      for (std::size_t v = 0; v < vectors; ++v) {
        double sum = even(v, k);
        if (both) sum = sum + odd(v, k);
        y(v, i) = step.out.empty() ? sum : step.out[i] * sum;
      }
    }
  } else {
    for (std::size_t v = 0; v < vectors; ++v) {
      double* sum = work.part(0, v);
      if (step.parts == 2) {
        const double* other = work.part(1, v);
        for (std::uint32_t k = 0; k + 1 < length; ++k) sum[k] = sum[k] + other[k];
      }
      if (y.contiguous()) finished_output<true>(step, n, length, sum, y.at(v), 1);
      else finished_output<false>(step, n, length, sum, y.at(v), y.element_stride);
    }
  }
  if (step.corner && n > 0)
    for (std::size_t v = 0; v < vectors; ++v)
      y(v, 0) = step.transposed ? step.corner_value * x(v, 0) : y(v, 0) + step.corner_value * x(v, 0);
  return Outcome::done;
}

}  // namespace kavo::families::detail
