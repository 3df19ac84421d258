// Applying a plan: the vectors in groups (at most 16, within a bound on the workspace), each
// group gathered into contiguous vectors, taken through the steps and scattered to the output.
//
// A step y = out . Core (in . x): the input scaled (column 0 zeroed when entry (0, 0) is kept
// apart), the core (direct.h, or a dense stage's products, dense.h), the output scaled and the
// entry (0, 0) added. The direct products run in rounds of rows of about 2^24 terms (10 to 20 ms
// on one core), each round cut into pieces of equal work for the caller's workers, with the poll
// asked between rounds; the rest of a step is O(n) per vector and runs on the calling thread.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kavo/families/dense.h"
#include "kavo/families/direct.h"
#include "kavo/families/families.h"
#include "kavo/families/plan.h"
#include "kavo/fmm/workspace.h"

namespace kavo::families {
namespace {

using detail::Kind;
using detail::Step;

// Vectors of a group: at most 16, and at most this many doubles in each of its buffers.
constexpr std::size_t group_limit = 16;
constexpr std::size_t group_doubles = std::size_t{1} << 20;

bool asked_to_stop(const Poll& poll) noexcept { return poll.should_stop != nullptr && poll.should_stop(poll.context); }

// x' = in . x, with (in . x)_0 = 0 where entry (0, 0) is kept apart (it is added after the core).
void scaled_input(const Step& step, std::uint32_t n, const double* x, double* into) noexcept {
  if (step.in.empty()) std::copy(x, x + n, into);
  else
    for (std::uint32_t j = 0; j < n; ++j) into[j] = step.in[j] * x[j];
  if (step.corner && !step.transposed && n > 0) into[0] = 0;
}

// y = out . core, and entry (0, 0).
void finish_output(const Step& step, std::uint32_t n, const double* x, double* y) noexcept {
  if (!step.out.empty())
    for (std::uint32_t i = 0; i < n; ++i) y[i] = step.out[i] * y[i];
  if (step.corner && n > 0) y[0] = step.transposed ? step.corner_value * x[0] : y[0] + step.corner_value * x[0];
}

}  // namespace

Outcome apply(const Plan& plan, std::size_t count, const double* input, fmm::BatchLayout input_layout, double* output,
              fmm::BatchLayout output_layout, const fmm::ParallelFor& parallel, const Poll& poll) noexcept {
  const std::uint32_t n = plan.n;
  if (n == 0 || count == 0) return Outcome::done;
  const std::size_t length = plan.length;
  const std::size_t group = std::clamp<std::size_t>(group_doubles / length, 1, std::min(count, group_limit));
  // a and b: the vectors between steps; work: the scaled inputs and the dense steps' products;
  // all in one workspace kept for reuse (page faults on fresh memory would cost a third of an
  // apply at n = 2^18).
  fmm::detail::Workspace memory(2 * group * n + detail::DenseWork::doubles(group, length));
  if (memory.get() == nullptr) return Outcome::no_memory;
  detail::DenseWork work;
  work.lay_out(memory.get() + 2 * group * n, group, length);
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t vectors = std::min(group, count - first);
    double* x = memory.get();
    double* y = x + group * n;
    for (std::size_t v = 0; v < vectors; ++v) {
      const double* in = input + static_cast<std::ptrdiff_t>(first + v) * input_layout.vector_stride;
      for (std::uint32_t j = 0; j < n; ++j)
        x[v * n + j] = in[static_cast<std::ptrdiff_t>(j) * input_layout.element_stride];
    }
    for (const Step& step : plan.steps) {
      switch (step.kind) {
        case Kind::scale:
          for (std::size_t i = 0; i < vectors * n; ++i) x[i] *= step.out[i % n];
          continue;
        case Kind::band:
        case Kind::sums:
          for (std::size_t v = 0; v < vectors; ++v) {
            double* scaled = work.scratch();
            scaled_input(step, n, x + v * n, scaled);
            if (step.kind == Kind::band) detail::band(step, n, scaled, y + v * n);
            else detail::sums(step, n, scaled, y + v * n);
            finish_output(step, n, x + v * n, y + v * n);
          }
          break;
        case Kind::dense: {
          for (std::size_t v = 0; v < vectors; ++v) scaled_input(step, n, x + v * n, work.input(v));
          const Outcome outcome = detail::dense_core(plan, step, vectors, work, y, parallel, poll);
          if (outcome != Outcome::done) return outcome;
          for (std::size_t v = 0; v < vectors; ++v) finish_output(step, n, x + v * n, y + v * n);
          break;
        }
      }
      std::swap(x, y);
      if (asked_to_stop(poll)) return Outcome::stopped;
    }
    for (std::size_t v = 0; v < vectors; ++v) {
      double* out = output + static_cast<std::ptrdiff_t>(first + v) * output_layout.vector_stride;
      for (std::uint32_t i = 0; i < n; ++i)
        out[static_cast<std::ptrdiff_t>(i) * output_layout.element_stride] = x[v * n + i];
    }
    if (first + vectors < count && asked_to_stop(poll)) return Outcome::stopped;
  }
  return Outcome::done;
}

}  // namespace kavo::families
