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

}  // namespace

Outcome dense_core(const Plan& plan, const Step& step, std::size_t vectors, DenseWork& work, double* y,
                   std::ptrdiff_t y_stride, const fmm::ParallelFor& parallel, const Poll& poll) noexcept {
  const std::uint32_t n = plan.n, length = step.length;
  if (step.transposed) {
    // The reversed vector of `length`, zeros first.
    for (std::size_t v = 0; v < vectors; ++v) {
      double* x = work.input(v);
      std::reverse(x, x + n);
      std::memmove(x + (length - n), x, n * sizeof(double));
      std::fill(x, x + (length - n), 0.0);
    }
  }
  try {
    bool multipole = false;
    int peak = 0;
    for (unsigned part = 0; part < step.parts; ++part) {
      multipole = multipole || step.products[part].plan != nullptr;
      peak = std::max(peak, step.products[part].peak);
    }
    // The inputs the multipole method cannot take as they are (range.h), one record per vector.
    std::vector<Prepared> prepared(multipole ? vectors : 0);
    for (std::size_t v = 0; v < prepared.size(); ++v) prepare(work.input(v), length, peak, prepared[v]);
    for (unsigned part = 0; part < step.parts; ++part) {
      const Product& p = step.products[part];
      if (p.plan != nullptr) {
        const fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(length), 1};
        if (!fmm::apply_kernel(*p.plan, vectors, work.input(0) + p.shift, layout, work.part(part, 0), layout, parallel))
          return Outcome::no_memory;
      } else if (!direct_product(p, part, vectors, work, parallel, poll)) {
        return Outcome::stopped;
      }
      for (std::size_t v = 0; v < prepared.size(); ++v)
        if (prepared[v].changed()) finish(p, prepared[v], work.part(part, v));
      if (part + 1 < step.parts && poll.should_stop != nullptr && poll.should_stop(poll.context))
        return Outcome::stopped;
    }
  } catch (const std::bad_alloc&) {
    return Outcome::no_memory;
  }
  for (std::size_t v = 0; v < vectors; ++v) {
    double* sum = work.part(0, v);
    if (step.parts == 2) {
      const double* odd = work.part(1, v);
      for (std::uint32_t i = 0; i + 1 < length; ++i) sum[i] = sum[i] + odd[i];
    }
    double* out = y + static_cast<std::ptrdiff_t>(v) * y_stride;
    if (step.transposed) {
      for (std::uint32_t i = 0; i < n; ++i) out[i] = sum[length - 1 - i];
    } else {
      std::copy(sum, sum + n, out);
    }
  }
  return Outcome::done;
}

}  // namespace kavo::families::detail
