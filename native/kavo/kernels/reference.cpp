// The reference kernels: one row after the other, each entry from the one two columns to its
// left, every factor recomputed where it is used. Working memory is constant.
//
// The matrices, for row i and column j with j >= i and j - i even (zero elsewhere), with
// w(m) = binom(2m, m) / 4^m:
//   D(0, 0) = 1, D(i, j) = 2j(2i + 1) w((j - i)/2) / ((i + j)(i + j + 1)(1 + i - j) w((i + j)/2))
//   N(i, j) = w((j - i)/2) w((i + j)/2)
// D maps DCT-side coefficients (c_0, c_1/2, c_2/2, ...) of a Chebyshev series to its Legendre
// coefficients, N maps them back; the two are exact inverses.
//
// Floating point: every step is one binary64 operation, grouped as steps.h says. The running sum
// of a row starts with the diagonal product itself (not with 0.0, which would turn a -0.0 result
// into +0.0) and adds the further terms in ascending column order. Indices are 64-bit, so every
// count up to 2^32 - 1 is exact.
#include "kavo/kernels/fast_paths.h"
#include "kavo/kernels/kernels.h"
#include "kavo/kernels/split.h"
#include "kavo/kernels/steps.h"

namespace kavo {
namespace {

// Row 0: the plain copy of input[0], then R * input[j] + s for j = 2, 4, ... < n (n >= 1).
template <class Steps>
double first_row(std::uint64_t n, const double* input) noexcept {
  double s = input[0];
  double r = Steps::row0_start;
  for (std::uint64_t j = 2; j < n; j += 2) {
    r = r * Steps::row0_factor(d(j));
    s = (r * input[j]) + s;
  }
  return s;
}

// Row i >= 1 from its diagonal entry l: E = l; s = l * input[i]; then for j = i+2, i+4, ... < n:
// E = E * ratio(...); s = (E * input[j]) + s.
template <class Steps>
double row(std::uint64_t n, std::uint64_t i, double l, const double* input) noexcept {
  double e = l;
  double s = l * input[i];
  for (std::uint64_t j = i + 2; j < n; j += 2) {
    e = e * Steps::ratio(Steps::sum_factor(d(i + j)), Steps::column_factor(d(j)), Steps::difference_factor(d(j - i)));
    s = (e * input[j]) + s;
  }
  return s;
}

// Steps, for n >= 1:
//   output[0] = first_row(n, input)
//   for i = 1 .. n-1:  L = diagonal(L, diagonal_factor(i)) (L = 1 before row 1); output[i] = row(n, i, L, input)
template <class Steps>
void reference(std::uint32_t count, const double* input, double* output) noexcept {
  if (count == 0) return;
  const std::uint64_t n = count;
  output[0] = first_row<Steps>(n, input);
  double l = 1.0;
  for (std::uint64_t i = 1; i < n; ++i) {
    l = Steps::diagonal(l, Steps::diagonal_factor(d(i)));
    output[i] = row<Steps>(n, i, l, input);
  }
}

// The reference split by rows (fast_paths.h): prepare carries L down the rows into tables[i], and each
// part computes its rows as above from there, in units of 32 rows (split.h).
template <class Steps>
void prepare(std::uint32_t count, double* tables) noexcept {
  double l = 1.0;
  for (std::uint64_t i = 1; i < count; ++i) tables[i] = l = Steps::diagonal(l, Steps::diagonal_factor(d(i)));
}

template <class Steps>
void rows(std::uint32_t count, const double* input, double* output, const double* tables, std::uint32_t part,
          std::uint32_t parts) noexcept {
  constexpr std::uint64_t unit_rows = 32;
  if (count == 0) return;
  const std::uint64_t n = count;
  for_each_unit(
      n, unit_rows, part, parts,
      [&](std::uint64_t i0) noexcept {
        for (std::uint64_t i = i0; i < i0 + 2 * unit_rows && i < n; i += 2)
          output[i] = row<Steps>(n, i, tables[i], input);
      },
      [&]() noexcept { output[0] = first_row<Steps>(n, input); });
}

}  // namespace

// Three divisions per term, bound by the divider: about 4.7 ns (13 cycles) per term on an
// AMD EPYC (Zen 3) for n from 1024 to 65536 (bench/kavo_kernels_bench), 3.6 ns (12 cycles) on a
// Xeon with AVX-512.
void dct2dlt_reference(std::uint32_t n, const double* input, double* output) noexcept {
  reference<Dct2dltSteps>(n, input, output);
}

// Two divisions per term: about 3.0 ns (8.5 cycles) per term on the same machine, 2.35 ns
// (7.8 cycles) on the Xeon.
void dlt2dct_reference(std::uint32_t n, const double* input, double* output) noexcept {
  reference<Dlt2dctSteps>(n, input, output);
}

namespace fast {
template <>
const Path PathOf<target::Target::reference>::path = {0,
                                                      0,
                                                      {kavo::prepare<Dct2dltSteps>, kavo::rows<Dct2dltSteps>},
                                                      {kavo::prepare<Dlt2dctSteps>, kavo::rows<Dlt2dctSteps>}};
}  // namespace fast

}  // namespace kavo
