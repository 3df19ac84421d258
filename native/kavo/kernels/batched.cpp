// The batched kernels (batched.h): the workspace's tables, the reference path and the choice of
// the path (that of the target in force, kavo/target), which the workspace records when it is
// prepared.
#include "kavo/kernels/batched.h"

#include <array>

#include "kavo/kernels/batched_paths.h"
#include "kavo/kernels/steps.h"
#include "kavo/target/target.h"

namespace kavo {
namespace {

using target::Target;

using batched::block_rows;

// Fills [first, last) of the workspace with factor(index) for index < valid, 1.0 after.
template <class Factor>
void fill(double* work, std::uint64_t first, std::uint64_t last, std::uint64_t valid, Factor factor) noexcept {
  for (std::uint64_t q = 0; first + q < last; ++q) work[first + q] = q < valid ? factor(q) : 1.0;
}

// The tables of batched_paths.h, each factor computed by the function of steps.h that the
// reference kernel uses in place, so every table entry is the float64 value the reference uses.
template <class Steps>
void prepare(std::uint32_t count, double* work, double direction) noexcept {
  const std::uint64_t n = count, top = n / 2;
  const batched::Layout l = batched::layout(n);
  for (std::uint64_t k = 0; k < batched::header_size; ++k) work[k] = 0.0;
  work[batched::header_target] = static_cast<double>(target::index(target::current()));
  work[batched::header_direction] = direction;
  double* diagonal = work + l.diagonal;
  fill(work, l.diagonal, l.sum, 0, [](std::uint64_t) noexcept { return 1.0; });
  double entry = 1.0;
  for (std::uint64_t i = 1; i < n; ++i) diagonal[i] = entry = Steps::diagonal(entry, Steps::diagonal_factor(d(i)));
  fill(work, l.sum, l.column, n, [](std::uint64_t h) noexcept { return h < 2 ? 1.0 : Steps::sum_factor(d(2 * h)); });
  fill(work, l.column, l.difference, n,
       [](std::uint64_t j) noexcept { return j < 3 ? 1.0 : Steps::column_factor(d(j)); });
  fill(work, l.difference, l.row0, top,
       [top](std::uint64_t t) noexcept { return Steps::difference_factor(d(2 * (top - t))); });
  fill(work, l.row0, l.size, n < 2 ? 0 : (n - 1) / 2,
       [](std::uint64_t q) noexcept { return Steps::row0_factor(d(2 * q + 2)); });
}

// The reference path: each vector's rows by the reference loop nest, every factor but the
// diagonal entry recomputed where it is used, the vectors read and written in place.
template <class Steps>
void reference(std::uint32_t count, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
               const double* work, std::uint32_t part, std::uint32_t parts) noexcept {
  const std::uint64_t n = count;
  const batched::Tables tb = batched::tables(n, work);
  batched::for_each_panel(n, part, parts, [&](std::uint64_t r0, std::uint64_t rows) noexcept {
    for (std::uint64_t i = r0; i < r0 + 2 * rows; i += 2)
      for (std::size_t v = 0; v < m; ++v) {
        double s;
        if (i == 0) {
          s = x[v];
          double r = Steps::row0_start;
          for (std::uint64_t j = 2; j < n; j += 2) {
            r = r * Steps::row0_factor(d(j));
            s = (r * x[j * ldx + v]) + s;
          }
        } else {
          double e = tb.diagonal[i];
          s = e * x[i * ldx + v];
          for (std::uint64_t j = i + 2; j < n; j += 2) {
            e = e * Steps::ratio(Steps::sum_factor(d(i + j)), Steps::column_factor(d(j)),
                                 Steps::difference_factor(d(j - i)));
            s = (e * x[j * ldx + v]) + s;
          }
        }
        y[i * ldy + v] = s;
      }
  });
}

}  // namespace

namespace batched {
template <>
const Path PathOf<Target::reference>::path = {reference<Dct2dltSteps>, reference<Dlt2dctSteps>};
}  // namespace batched

namespace {

// The paths by target; null for a target this build lacks, which is never in force.
constexpr std::array<const batched::Path*, target::count> paths =
    target::table<const batched::Path*>([]<Target t>() { return &batched::PathOf<t>::path; });

// The path recorded in the workspace; the reference for a number of no path.
template <batched::Kernel batched::Path::* kernel>
void run(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
         const double* work, std::uint32_t part, std::uint32_t parts) noexcept {
  if (n == 0 || m == 0 || parts == 0 || part >= parts) return;
  const batched::Path* path = paths[target::index(Target::reference)];
  for (std::size_t t = 0; t < target::count; ++t)
    if (paths[t] != nullptr && work[batched::header_target] == static_cast<double>(t)) path = paths[t];
  (path->*kernel)(n, m, x, ldx, y, ldy, work, part, parts);
}

}  // namespace

std::size_t batched_workspace(std::uint32_t n) noexcept { return batched::layout(n).size; }

void dct2dlt_batched_prepare(std::uint32_t n, double* work) noexcept { prepare<Dct2dltSteps>(n, work, 1.0); }
void dlt2dct_batched_prepare(std::uint32_t n, double* work) noexcept { prepare<Dlt2dctSteps>(n, work, 2.0); }

void dct2dlt_batched(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
                     const double* work, std::uint32_t part, std::uint32_t parts) noexcept {
  run<&batched::Path::dct2dlt>(n, m, x, ldx, y, ldy, work, part, parts);
}

void dlt2dct_batched(std::uint32_t n, std::size_t m, const double* x, std::size_t ldx, double* y, std::size_t ldy,
                     const double* work, std::uint32_t part, std::uint32_t parts) noexcept {
  run<&batched::Path::dlt2dct>(n, m, x, ldx, y, ldy, work, part, parts);
}

std::uint32_t batched_parts(std::uint32_t n) noexcept {
  const std::uint64_t even = (std::uint64_t{n} + 1) / 2, odd = n / 2;
  const std::uint64_t blocks = (even + block_rows - 1) / block_rows + (odd + block_rows - 1) / block_rows;
  return blocks == 0 ? 1 : static_cast<std::uint32_t>(blocks);
}

}  // namespace kavo
