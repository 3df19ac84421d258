// Moving the vectors of a conversion between the caller's memory and the buffers the kernels
// work on: gather reads a run of vectors, scaled to DCT-side coefficients, into the columns of a
// buffer; scatter writes them back, scaled to the caller's coefficients. Plain C++.
//
// Buffer layout (the batched kernels'): element j of the k-th vector of the run is x[j * ld + k].
// One vector (ld = 1) is therefore plain contiguous memory.
#ifndef KAVO_ENGINE_GATHER_SCATTER_H
#define KAVO_ENGINE_GATHER_SCATTER_H

#include <cstddef>
#include <cstdint>

#include "kavo/engine/engine.h"

namespace kavo::engine {

// x[j * ld + k] = element j of vector v0 + k (k < count), as DCT-side coefficients b: b_0 = c_0,
// b_j = c_j * 0.5 when cheb2leg converts Chebyshev coefficients, the elements themselves
// otherwise (leg2cheb, and every request with a family plan).
void gather(const Request& r, std::size_t v0, std::size_t count, double* x, std::size_t ld) noexcept;

// Element j of output vector v0 + k = y[j * ld + k], turned from b into Chebyshev coefficients
// (c_0 = b_0, c_j = b_j * 2.0) when leg2cheb converts to them, rounded once to the output's
// element.
void scatter(const Request& r, std::size_t v0, std::size_t count, const double* y, std::size_t ld) noexcept;

// The same for the rows [first, last) alone (first <= last <= n), so that threads can share the
// rows of a few long vectors.
void gather_part(const Request& r, std::size_t v0, std::size_t count, double* x, std::size_t ld, std::uint64_t first,
                 std::uint64_t last) noexcept;
void scatter_part(const Request& r, std::size_t v0, std::size_t count, const double* y, std::size_t ld,
                  std::uint64_t first, std::uint64_t last) noexcept;

// A leading dimension for a buffer of `count` vectors: whole vectors of 8 lanes, and not a
// multiple of 128 lanes, where every other row (as the kernels read them) would fall into the
// same sets of a 4 KiB-way cache.
std::size_t leading_dimension(std::size_t count) noexcept;

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_GATHER_SCATTER_H
