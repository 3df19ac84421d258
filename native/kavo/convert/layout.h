// Whether the elements of a strided array share memory: plain C++ over its dimensions, strides
// and item size, as NumPy keeps them.
#ifndef KAVO_CONVERT_LAYOUT_H
#define KAVO_CONVERT_LAYOUT_H

#include <cstddef>

namespace kavo::convert {

enum class Apartness : unsigned char {
  apart,        // no two elements share a byte
  overlapping,  // two elements (at least) share a byte
  unknown,      // the offsets to compare could not be allocated
};

// Whether the `ndim` dimensions `extents`, `strides` (bytes, of any sign) of elements of
// `item_size` bytes keep the elements apart. Most arrays are settled from their strides alone;
// for the rest (interleaved strides such as (16, 24) for 8-byte items) the offsets of all the
// elements are listed and sorted, which needs no more memory than the array's own.
Apartness elements_apart(int ndim, const std::ptrdiff_t* extents, const std::ptrdiff_t* strides,
                         std::ptrdiff_t item_size) noexcept;

}  // namespace kavo::convert

#endif  // KAVO_CONVERT_LAYOUT_H
