// Applying a plan: the vectors in groups (at most 16, within a bound on the workspace), each
// group taken through the steps: scalings and dense steps read and write vectors in any layout
// (a dense step of the multipole method takes a group side by side, as kavo/fmm takes a tile),
// bands and running sums contiguous ones, the group gathered and scattered for them.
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
using detail::Vectors;
using detail::VectorsOf;

// Vectors of a group: at most 16, and at most this many doubles in each of its buffers.
constexpr std::size_t group_limit = 16;
constexpr std::size_t group_doubles = std::size_t{1} << 20;

bool asked_to_stop(const Poll& poll) noexcept { return poll.should_stop != nullptr && poll.should_stop(poll.context); }

// The group's input vectors into `into` (vector v at into + v n), and back out.
void gather(const Vectors& from, std::size_t vectors, std::uint32_t n, double* into) noexcept {
  for (std::size_t v = 0; v < vectors; ++v)
    for (std::uint32_t j = 0; j < n; ++j) into[v * n + j] = from(v, j);
}
void scatter(const Vectors& from, std::size_t vectors, std::uint32_t n, const VectorsOf<double>& to) noexcept {
  for (std::size_t v = 0; v < vectors; ++v)
    for (std::uint32_t i = 0; i < n; ++i) to(v, i) = from(v, i);
}

// Steps that take vectors in any layout (the others, contiguous ones).
bool any_layout(const Step& step) noexcept { return step.kind == Kind::scale || step.kind == Kind::dense; }

}  // namespace

Outcome apply(const Plan& plan, std::size_t count, const double* input, fmm::BatchLayout input_layout, double* output,
              fmm::BatchLayout output_layout, const fmm::ParallelFor& parallel, const Poll& poll) noexcept {
  const std::uint32_t n = plan.n;
  if (n == 0 || count == 0) return Outcome::done;
  const std::size_t length = plan.length, steps = plan.steps.size();
  const std::size_t group = std::clamp<std::size_t>(group_doubles / length, 1, std::min(count, group_limit));
  // The first step reads the input vectors where they are, the last writes the output vectors in
  // place, where their layout suits the step (scalings and dense steps take any); the others go
  // through a and b, contiguous vectors between steps.
  const bool read_in_place = input_layout.element_stride == 1 || (steps > 0 && any_layout(plan.steps[0]));
  const bool write_in_place = steps > 0 && (output_layout.element_stride == 1 || any_layout(plan.steps.back()));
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
    const Vectors in0{input + static_cast<std::ptrdiff_t>(first) * input_layout.vector_stride,
                      input_layout.vector_stride, input_layout.element_stride};
    const VectorsOf<double> out0{output + static_cast<std::ptrdiff_t>(first) * output_layout.vector_stride,
                                 output_layout.vector_stride, output_layout.element_stride};
    Vectors x = in0;
    if (!read_in_place) {
      gather(in0, vectors, n, a);
      x = {a, n, 1};
    }
    for (std::size_t s = 0; s < steps; ++s) {
      const Step& step = plan.steps[s];
      VectorsOf<double> y{x.base == a ? b : a, n, 1};
      if (s + 1 == steps && write_in_place) y = out0;
      switch (step.kind) {
        case Kind::scale:
          for (std::uint32_t i = 0; i < n; ++i)
            for (std::size_t v = 0; v < vectors; ++v) y(v, i) = x(v, i) * step.out[i];
          break;
        case Kind::sums:
          for (std::size_t v = 0; v < vectors; ++v) detail::sums(step, n, x.at(v), y.at(v));
          break;
        case Kind::band:
          for (std::size_t v = 0; v < vectors; ++v) detail::band(step, n, x.at(v), y.at(v));
          break;
        case Kind::dense: {
          const Outcome outcome = detail::dense_step(plan, step, vectors, x, work, y, parallel, poll);
          if (outcome != Outcome::done) return outcome;
          break;
        }
      }
      x = {y.base, y.vector_stride, y.element_stride};
      if (asked_to_stop(poll)) return Outcome::stopped;
    }
    if (!write_in_place) scatter(x, vectors, n, out0);
    if (first + vectors < count && asked_to_stop(poll)) return Outcome::stopped;
  }
  return Outcome::done;
}

}  // namespace kavo::families
