// Vectors the steps cannot take as they are: values near the ends of the floating-point range,
// infinities and NaNs. Internal to kavo_fmm.
//
// The steps take a vector as it is when its largest |x_j| is 0 or lies in [2^-900, 2^900]. The
// largest values an apply makes are the moments, about n^2 / 8 max|x| for D (whose input is scaled
// by the column index) and n / 8 max|x| for N; the smallest that still count (near-field terms,
// high coefficients) are about 2^-43 max|x| at n = 2^20. Measured on uniform and constant inputs:
// 2^k x gives exactly 2^k times the bits for x for k from -979 to 988 at n = 2^20 (D; N from -983
// to 1007), from -983 to 996 at n = 65536 and from -1002 to 1011 at n = 300; beyond, the first
// overflow or subnormal appears. The ends move by about 2 bits per doubling of n, so [2^-900,
// 2^900] stays 2^50 or more inside them for every n below 2^32, and a result there is, bit for
// bit, that of the vector scaled by any power of two that keeps it there.
//
// Any other vector goes through a copy: its infinities and NaNs replaced by +0, and the rest
// scaled by the power of two that brings the largest just inside that range (so that small values
// keep as many bits as they can: exact, but for values that become subnormal). The copy's result
// is scaled back (one rounding, where it becomes subnormal); then each infinity or NaN in column j
// is added to the rows it reaches, i <= j of its parity, with the sign of the matrix entry: D has
// a positive diagonal and negative entries above it, N has positive entries only. So a row gets
// +-inf where those columns hold infinities of one sign and NaN where they hold both or a NaN, as
// in the exact product, and a row they do not reach has the bits of the copy's result, which are
// those of the vector with its infinities and NaNs zeroed.
#ifndef KAVO_FMM_RANGE_H
#define KAVO_FMM_RANGE_H

#include <cstddef>
#include <cstdint>

namespace kavo::fmm::detail {

// The test, made in parts as the steps gather the input: sums[v] += sum of |x_j| over j in
// [j0, j1) for `count` vectors, element j of vector v at x[v * vector_stride + j * element_stride]
// (read in the order of the smaller stride); then, from a vector's whole sum, whether the steps
// may take it as it is. A sum within [n 2^-900, 2^900], or 0, puts the largest |x_j| within the
// range, or makes it 0, and rules out infinities and NaNs. A vector in range whose sum is not
// goes through prepare, which then changes nothing (exponent 0, no infinity or NaN: the copy has
// its bits), so the test decides the speed, never the result, and may add in any order.
void add_magnitudes(const double* x, std::ptrdiff_t vector_stride, std::ptrdiff_t element_stride, unsigned count,
                    std::uint64_t j0, std::uint64_t j1, double* sums) noexcept;
bool ordinary_sum(double sum, std::uint64_t n) noexcept;

// What prepare made of a vector: the copy is x * 2^exponent, infinities and NaNs as +0.
struct Prepared {
  int exponent = 0;
  bool special = false;  // x has infinities or NaNs
};

Prepared prepare(const double* x, std::ptrdiff_t stride, std::uint64_t n, double* copy) noexcept;

// Turns y, the result for the copy, into the result for x (direction 0: D, 1: N).
void finish(int direction, const Prepared& prepared, const double* x, std::ptrdiff_t x_stride, double* y,
            std::ptrdiff_t y_stride, std::uint64_t n) noexcept;

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_RANGE_H
