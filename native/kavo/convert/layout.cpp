// Whether a strided array's elements share memory (layout.h).
//
// Steps of elements_apart(), each of which may settle the question:
//  1. An array without elements, or whose dimensions of more than one element all have strides
//     at least the item size and, taken by increasing stride, each clear the reach of the
//     smaller ones, has its elements apart: every C, Fortran, sliced, reversed or transposed
//     array.
//  2. A stride below the item size (0 for a broadcast dimension) makes two neighbours along it
//     overlap, and more elements than fit into the bytes from the lowest element to the end of
//     the highest make two of them overlap.
//  3. Otherwise the offsets of all the elements are sorted, and any two next to each other that
//     are closer than the item size overlap. There are then at most as many elements as fit into
//     the bytes they span.
#include "kavo/convert/layout.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace kavo::convert {
namespace {

constexpr int most_dims = 64;

struct Dimension {
  std::ptrdiff_t extent;  // 2 or more
  std::ptrdiff_t stride;  // its absolute value
};

// Step 3: all the element offsets, sorted. The signs of the strides do not matter: a reversed
// dimension lists the same offsets, shifted.
Apartness by_offsets(const Dimension* dims, int count, std::size_t elements, std::ptrdiff_t item_size) noexcept {
  const std::unique_ptr<std::size_t[]> offsets(new (std::nothrow) std::size_t[elements]);
  if (!offsets) return Apartness::unknown;
  std::ptrdiff_t index[most_dims] = {};
  std::size_t offset = 0;
  for (std::size_t e = 0; e < elements; ++e) {
    offsets[e] = offset;
    // The next multi-index, the first dimension fastest.
    for (int k = 0; k < count; ++k) {
      offset += static_cast<std::size_t>(dims[k].stride);
      if (++index[k] < dims[k].extent) break;
      offset -= static_cast<std::size_t>(dims[k].stride) * static_cast<std::size_t>(dims[k].extent);
      index[k] = 0;
    }
  }
  std::sort(offsets.get(), offsets.get() + elements);
  for (std::size_t e = 1; e < elements; ++e)
    if (offsets[e] - offsets[e - 1] < static_cast<std::size_t>(item_size)) return Apartness::overlapping;
  return Apartness::apart;
}

}  // namespace

Apartness elements_apart(int ndim, const std::ptrdiff_t* extents, const std::ptrdiff_t* strides,
                         std::ptrdiff_t item_size) noexcept {
  Dimension dims[most_dims];
  int count = 0;
  for (int k = 0; k < ndim && k < most_dims; ++k) {
    if (extents[k] == 0) return Apartness::apart;
    if (extents[k] == 1) continue;
    dims[count++] = {extents[k], strides[k] < 0 ? -strides[k] : strides[k]};
  }
  // Step 1, with the few dimensions in insertion order by stride.
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && dims[j].stride < dims[j - 1].stride; --j) std::swap(dims[j], dims[j - 1]);
  std::size_t reach = static_cast<std::size_t>(item_size);
  bool nested = true;
  for (int k = 0; k < count && nested; ++k) {
    nested = static_cast<std::size_t>(dims[k].stride) >= reach;
    reach += static_cast<std::size_t>(dims[k].stride) * static_cast<std::size_t>(dims[k].extent - 1);
  }
  if (nested) return Apartness::apart;
  // Step 2. The span and the element count are those of an array NumPy made, and fit a size_t;
  // a product that overflows is more elements than any span holds.
  std::size_t span = static_cast<std::size_t>(item_size), elements = 1;
  for (int k = 0; k < count; ++k) {
    if (dims[k].stride < item_size) return Apartness::overlapping;
    span += static_cast<std::size_t>(dims[k].stride) * static_cast<std::size_t>(dims[k].extent - 1);
    if (__builtin_mul_overflow(elements, static_cast<std::size_t>(dims[k].extent), &elements))
      return Apartness::overlapping;
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(elements, static_cast<std::size_t>(item_size), &bytes) || bytes > span)
    return Apartness::overlapping;
  return by_offsets(dims, count, elements, item_size);
}

}  // namespace kavo::convert
