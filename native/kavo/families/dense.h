// A dense step for a group of vectors: its products, direct (in rounds of rows, the poll between
// them) or by the multipole method, transposed through the reversed vectors (plan.h).
// Internal to kavo_families.
#ifndef KAVO_FAMILIES_DENSE_H
#define KAVO_FAMILIES_DENSE_H

#include <cstddef>

#include "kavo/families/families.h"
#include "kavo/families/plan.h"

namespace kavo::families::detail {

// Vectors of a group: element j of vector v at base[v * vector_stride + j * element_stride].
template <class Double>
struct VectorsOf {
  Double* base;
  std::ptrdiff_t vector_stride, element_stride;
  Double* at(std::size_t v) const noexcept { return base + static_cast<std::ptrdiff_t>(v) * vector_stride; }
  Double& operator()(std::size_t v, std::size_t j) const noexcept {
    return at(v)[static_cast<std::ptrdiff_t>(j) * element_stride];
  }
  bool contiguous() const noexcept { return element_stride == 1; }
};
using Vectors = VectorsOf<const double>;

// The arrays of a group's dense steps: per vector, its scaled input and the outputs of the two
// products, each `length` doubles, in memory of doubles(group, length) doubles; arranged for
// `vectors` vectors one after the other (the direct products) or side by side (element j of
// vector v at j * vectors + v: the layout the multipole method takes a tile in without copying).
class DenseWork {
 public:
  static std::size_t doubles(std::size_t group, std::size_t length) noexcept { return 3 * group * length; }
  void lay_out(double* memory, std::size_t group, std::size_t length) noexcept {
    length_ = length;
    inputs_ = memory;
    parts_[0] = memory + group * length;
    parts_[1] = memory + 2 * group * length;
  }
  void arrange(std::size_t vectors, bool side_by_side) noexcept {
    vector_stride_ = side_by_side ? 1 : static_cast<std::ptrdiff_t>(length_);
    element_stride_ = side_by_side ? static_cast<std::ptrdiff_t>(vectors) : 1;
  }
  fmm::BatchLayout layout() const noexcept { return {vector_stride_, element_stride_}; }
  VectorsOf<double> inputs() const noexcept { return {inputs_, vector_stride_, element_stride_}; }
  VectorsOf<double> parts(unsigned p) const noexcept { return {parts_[p], vector_stride_, element_stride_}; }
  double* input(std::size_t v) const noexcept { return inputs().at(v); }
  double* part(unsigned p, std::size_t v) const noexcept { return parts(p).at(v); }

 private:
  double* inputs_ = nullptr;
  double* parts_[2] = {nullptr, nullptr};
  std::size_t length_ = 0;
  std::ptrdiff_t vector_stride_ = 0, element_stride_ = 1;
};

// y = the dense step of x (in . x, its core, out . core and entry (0, 0)) for the group's
// vectors, x and y in any layout.
Outcome dense_step(const Plan& plan, const Step& step, std::size_t vectors, const Vectors& x, DenseWork& work,
                   const VectorsOf<double>& y, const fmm::ParallelFor& parallel, const Poll& poll) noexcept;

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_DENSE_H
