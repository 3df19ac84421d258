// The direct cores (direct.h).
#include "kavo/families/direct.h"

#include <cstring>

namespace kavo::families::detail {
namespace {

constexpr unsigned lanes = 8;
// Vectors of two doubles, the baseline of every x86-64 processor; four of them make the eight lanes.
typedef double Two __attribute__((vector_size(2 * sizeof(double))));
typedef long long TwoMask __attribute__((vector_size(2 * sizeof(long long))));
constexpr unsigned pairs = lanes / 2;

inline Two load(const double* p) noexcept {
  Two v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Columns of one block: a row's terms are summed block by block, and the blocks' sums added up
// (an error growing with about n / 64 + 32 terms instead of n / 2), the blocks the same for every
// row so that the order does not depend on which rows go together.
constexpr std::uint32_t block = 64;

inline std::uint32_t block_end(std::uint32_t j, std::uint32_t count) noexcept {
  const std::uint32_t end = (j / block + 1) * block;
  return end < count ? end : count;
}

// Rows i0, i0 + 2, ..., i0 + 14 (all below count).
void eight_rows(const double* g_rev, std::uint32_t rows, const double* h, const double* x, std::uint32_t count,
                std::uint32_t i0, double* y) noexcept {
  const Two zero = {};
  Two total[pairs] = {};
  std::uint32_t j = i0, t = 0;
  // G(t - l) for lane l is g_rev[rows - 1 - t + l]; H((i0 + j) / 2 + l). Lane l starts at t = l:
  // before, its terms are +0.
  while (j < count) {
    Two part[pairs] = {};
    for (const std::uint32_t end = block_end(j, count); j < end; ++t, j += 2) {
      const double* g = g_rev + rows - 1 - t;
      const double* hs = h + (i0 + j) / 2;
      if (t < lanes - 1) {
        for (unsigned q = 0; q < pairs; ++q) {
          const TwoMask lane = {2 * q, 2 * q + 1};
          const Two term = load(g + 2 * q) * load(hs + 2 * q) * x[j];
          part[q] += lane <= static_cast<long long>(t) ? term : zero;
        }
      } else {
        for (unsigned q = 0; q < pairs; ++q) part[q] += load(g + 2 * q) * load(hs + 2 * q) * x[j];
      }
    }
    for (unsigned q = 0; q < pairs; ++q) total[q] += part[q];
  }
  for (unsigned q = 0; q < pairs; ++q) {
    y[i0 + 4 * q] = total[q][0];
    y[i0 + 4 * q + 2] = total[q][1];
  }
}

void one_row(const double* g_rev, std::uint32_t rows, const double* h, const double* x, std::uint32_t count,
             std::uint32_t i, double* y) noexcept {
  double total = 0;
  std::uint32_t j = i, t = 0;
  while (j < count) {
    double part = 0;
    for (const std::uint32_t end = block_end(j, count); j < end; ++t, j += 2)
      part += g_rev[rows - 1 - t] * h[(i + j) / 2] * x[j];
    total += part;
  }
  y[i] = total;
}

}  // namespace

void product_rows(const Product& p, const double* x, double* y, std::uint32_t first, std::uint32_t end) noexcept {
  const std::uint32_t count = p.count, rows = (count + 1) / 2;
  const double* g_rev = p.g_rev.data();
  const double* h = p.h_table.data();
  for (std::uint32_t sigma = 0; sigma < 2; ++sigma) {
    std::uint32_t i = first + ((first % 2) != sigma);
    for (; i + 2 * (lanes - 1) < end; i += 2 * lanes) eight_rows(g_rev, rows, h, x, count, i, y);
    for (; i < end; i += 2) one_row(g_rev, rows, h, x, count, i, y);
  }
}

double product_terms(std::uint32_t count, std::uint32_t first, std::uint32_t end) noexcept {
  // Row i has (count - i + 1) / 2 terms: about the area of the trapezium.
  const double a = count - first, b = count - end;
  return (a * a - b * b) / 4;
}

}  // namespace kavo::families::detail
