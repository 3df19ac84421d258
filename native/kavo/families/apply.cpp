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
#include <optional>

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

// Vectors of a group: vector v at base + v stride, its elements contiguous.
template <class Double>
struct VectorsOf {
  Double* base;
  std::ptrdiff_t stride;
  Double* at(std::size_t v) const noexcept { return base + static_cast<std::ptrdiff_t>(v) * stride; }
};
using Vectors = VectorsOf<const double>;

// The group's input vectors into `into` (vector v at into + v n), and back out.
void gather(const double* input, fmm::BatchLayout layout, std::size_t vectors, std::uint32_t n, double* into) noexcept {
  for (std::size_t v = 0; v < vectors; ++v) {
    const double* in = input + static_cast<std::ptrdiff_t>(v) * layout.vector_stride;
    for (std::uint32_t j = 0; j < n; ++j) into[v * n + j] = in[static_cast<std::ptrdiff_t>(j) * layout.element_stride];
  }
}
void scatter(const Vectors& from, std::size_t vectors, std::uint32_t n, double* output,
             fmm::BatchLayout layout) noexcept {
  for (std::size_t v = 0; v < vectors; ++v) {
    double* out = output + static_cast<std::ptrdiff_t>(v) * layout.vector_stride;
    for (std::uint32_t i = 0; i < n; ++i) out[static_cast<std::ptrdiff_t>(i) * layout.element_stride] = from.at(v)[i];
  }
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
  const std::size_t length = plan.length, steps = plan.steps.size();
  const std::size_t group = std::clamp<std::size_t>(group_doubles / length, 1, std::min(count, group_limit));
  // The first step reads contiguous input vectors where they are, the last writes contiguous
  // output vectors in place; the others go through a and b, the vectors between steps.
  const bool read_in_place = input_layout.element_stride == 1, write_in_place = output_layout.element_stride == 1;
  const bool between =
      steps > 1 || (steps == 1 && !(read_in_place && write_in_place)) || (steps == 0 && !read_in_place);
  bool dense = false;
  for (const Step& step : plan.steps) dense = dense || step.kind == Kind::dense;
  // a, b and the dense steps' arrays in one workspace kept for reuse (page faults on fresh memory
  // would cost a third of an apply at n = 2^18).
  const std::size_t vectors_doubles = between ? 2 * group * n : 0;
  const std::size_t doubles = vectors_doubles + (dense ? detail::DenseWork::doubles(group, length) : 0);
  std::optional<fmm::detail::Workspace> memory;
  if (doubles > 0) {
    memory.emplace(doubles);
    if (memory->get() == nullptr) return Outcome::no_memory;
  }
  detail::DenseWork work;
  if (dense) work.lay_out(memory->get() + vectors_doubles, group, length);
  double* const a = between ? memory->get() : nullptr;
  double* const b = between ? a + group * n : nullptr;
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t vectors = std::min(group, count - first);
    const double* in0 = input + static_cast<std::ptrdiff_t>(first) * input_layout.vector_stride;
    double* out0 = output + static_cast<std::ptrdiff_t>(first) * output_layout.vector_stride;
    Vectors x{in0, input_layout.vector_stride};
    if (!read_in_place) {
      gather(in0, input_layout, vectors, n, a);
      x = {a, n};
    }
    for (std::size_t s = 0; s < steps; ++s) {
      const Step& step = plan.steps[s];
      VectorsOf<double> y{x.base == a ? b : a, n};
      if (s + 1 == steps && write_in_place) y = {out0, output_layout.vector_stride};
      switch (step.kind) {
        case Kind::scale:
          for (std::size_t v = 0; v < vectors; ++v) {
            const double* from = x.at(v);
            double* to = y.at(v);
            for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i] * step.out[i];
          }
          break;
        case Kind::sums:
          for (std::size_t v = 0; v < vectors; ++v) detail::sums(step, n, x.at(v), y.at(v));
          break;
        case Kind::band:
          for (std::size_t v = 0; v < vectors; ++v) detail::band(step, n, x.at(v), y.at(v));
          break;
        case Kind::dense: {
          for (std::size_t v = 0; v < vectors; ++v) scaled_input(step, n, x.at(v), work.input(v));
          const Outcome outcome = detail::dense_core(plan, step, vectors, work, y.base, y.stride, parallel, poll);
          if (outcome != Outcome::done) return outcome;
          for (std::size_t v = 0; v < vectors; ++v) finish_output(step, n, x.at(v), y.at(v));
          break;
        }
      }
      x = {y.base, y.stride};
      if (asked_to_stop(poll)) return Outcome::stopped;
    }
    if (!write_in_place || steps == 0) scatter(x, vectors, n, out0, output_layout);
    if (first + vectors < count && asked_to_stop(poll)) return Outcome::stopped;
  }
  return Outcome::done;
}

}  // namespace kavo::families
