// The core of a dense step for a group of vectors: its products, direct (in rounds of rows, the
// poll between them) or by the multipole method, transposed through the reversed vectors (plan.h).
// Internal to kavo_families.
#ifndef KAVO_FAMILIES_DENSE_H
#define KAVO_FAMILIES_DENSE_H

#include <cstddef>

#include "kavo/families/families.h"
#include "kavo/families/plan.h"

namespace kavo::families::detail {

// The arrays of a group's dense steps: per vector, its scaled input and the outputs of the two
// products, each `length` doubles, laid out in memory of doubles(group, length) doubles.
class DenseWork {
 public:
  static std::size_t doubles(std::size_t group, std::size_t length) noexcept { return 3 * group * length; }
  void lay_out(double* memory, std::size_t group, std::size_t length) noexcept {
    length_ = length;
    inputs_ = memory;
    parts_[0] = memory + group * length;
    parts_[1] = memory + 2 * group * length;
  }
  double* input(std::size_t v) const noexcept { return inputs_ + v * length_; }
  double* part(unsigned p, std::size_t v) const noexcept { return parts_[p] + v * length_; }

 private:
  double* inputs_ = nullptr;
  double* parts_[2] = {nullptr, nullptr};
  std::size_t length_ = 0;
};

// y + v y_stride = Core (input(v)) for v < vectors, input(v) holding the n values of in . x
// (changed).
Outcome dense_core(const Plan& plan, const Step& step, std::size_t vectors, DenseWork& work, double* y,
                   std::ptrdiff_t y_stride, const fmm::ParallelFor& parallel, const Poll& poll) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_DENSE_H
