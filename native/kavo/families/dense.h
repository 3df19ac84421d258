// The core of a dense step for a group of vectors: its products, direct (in rounds of rows, the
// poll between them) or by the multipole method, transposed through the reversed vectors (plan.h).
// Internal to kavo_families.
#ifndef KAVO_FAMILIES_DENSE_H
#define KAVO_FAMILIES_DENSE_H

#include <cstddef>

#include "kavo/families/families.h"
#include "kavo/families/plan.h"
#include "kavo/support/doubles.h"

namespace kavo::families::detail {

// The workspace of a group: per vector, its scaled input and the outputs of the two products,
// each `length` doubles.
class DenseWork {
 public:
  bool reserve(const Plan& plan, std::size_t group) noexcept;
  double* input(std::size_t v) const noexcept { return inputs_.get() + v * length_; }
  double* part(unsigned p, std::size_t v) const noexcept { return parts_[p].get() + v * length_; }
  double* scratch() const noexcept { return inputs_.get(); }
  std::size_t length() const noexcept { return length_; }

 private:
  support::Doubles inputs_, parts_[2];
  std::size_t length_ = 0;
};

// y + v n = Core (input(v)) for v < vectors, input(v) holding the n values of in . x (changed).
Outcome dense_core(const Plan& plan, const Step& step, std::size_t vectors, DenseWork& work, double* y,
                   const fmm::ParallelFor& parallel, const Poll& poll) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_DENSE_H
