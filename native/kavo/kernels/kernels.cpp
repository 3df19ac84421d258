// The kernels the module calls, and the path each call takes: that of the target in force
// (kavo/target), among the paths of fast_paths.h.
#include "kavo/kernels/kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "kavo/kernels/fast_paths.h"
#include "kavo/target/target.h"

namespace kavo {
namespace {

using target::Target;

// The paths by target; null for a target this build lacks, which is never in force.
constexpr std::array<const fast::Path*, target::count> paths =
    target::table<const fast::Path*>([]<Target t>() { return &fast::PathOf<t>::path; });

// Below this count the reference kernel is the quicker one (on a Zen 3 the two meet at n = 5).
constexpr std::uint32_t fast_from = 6;

using Reference = void (*)(std::uint32_t, const double*, double*) noexcept;

// The tables start at the first 64-byte boundary of the workspace, at most 7 doubles in.
constexpr std::size_t alignment_slack = fast::line_doubles - 1;
template <class Double>
Double* align_tables(Double* work) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(work);
  return work + (64 - address % 64) % 64 / sizeof(double);
}

// Up to fast::constant_tables_up_to the fast paths need no workspace; above it the call takes
// one from the heap, and runs the reference kernel if none is to be had.
template <fast::Direction fast::Path::* direction>
void run(std::uint32_t n, const double* input, double* output, Reference reference) noexcept {
  const Target in_force = target::current();
  if (in_force == Target::reference || n < fast_from) {
    reference(n, input, output);
    return;
  }
  const fast::Path& path = *paths[target::index(in_force)];
  const fast::Direction& steps = path.*direction;
  if (n <= fast::constant_tables_up_to) {
    steps.rows(n, input, output, nullptr, 0, 1);
    return;
  }
  const std::unique_ptr<double[]> work(
      new (std::nothrow) double[fast::table_size(n, fast::copies_at(path, n)) + alignment_slack]);
  if (!work) {
    reference(n, input, output);
    return;
  }
  double* tables = align_tables(work.get());
  steps.prepare(n, tables);
  steps.rows(n, input, output, tables, 0, 1);
}

// The split workspace: a header line, work[0] the number of the target prepared for, work[1]
// the count and work[2] where the tables start (in doubles, from the first 64-byte boundary
// after the header; a copy of the workspace elsewhere still finds them, and reads them
// unaligned at worst).
constexpr std::size_t header_target = 0, header_count = 1, header_tables = 2;

std::size_t split_workspace(std::uint32_t n) noexcept {
  if (n < fast_from) return 0;
  std::uint64_t tables = 0;
  for (const fast::Path* path : paths)
    if (path != nullptr) tables = std::max(tables, fast::table_size(n, fast::copies_at(*path, n)));
  return fast::line_doubles + alignment_slack + tables;
}

template <fast::Direction fast::Path::* direction>
void split_prepare(std::uint32_t n, double* work) noexcept {
  if (n < fast_from) return;
  const Target in_force = target::current();
  double* tables = align_tables(work + fast::line_doubles);
  work[header_target] = static_cast<double>(target::index(in_force));
  work[header_count] = static_cast<double>(n);
  work[header_tables] = static_cast<double>(tables - work);
  (paths[target::index(in_force)]->*direction).prepare(n, tables);
}

// A part of a workspace prepared for another count, or not prepared, computes nothing.
template <fast::Direction fast::Path::* direction>
void split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                std::uint32_t parts, Reference reference) noexcept {
  if (part >= parts) return;
  if (n < fast_from) {
    if (part == 0) reference(n, input, output);
    return;
  }
  if (work[header_count] != static_cast<double>(n)) return;
  const double recorded = work[header_tables];  // compared first: converting a NaN is undefined
  if (!(recorded >= fast::line_doubles && recorded <= fast::line_doubles + alignment_slack)) return;
  const auto offset = static_cast<std::size_t>(recorded);
  for (std::size_t t = 0; t < target::count; ++t)
    if (paths[t] != nullptr && work[header_target] == static_cast<double>(t)) {
      (paths[t]->*direction).rows(n, input, output, work + offset, part, parts);
      return;
    }
}

}  // namespace

// dct2dlt_kernel: output = D * input with the bits of dct2dlt_reference, for every n.
// Steps: below 6 coefficients the reference loop nest; otherwise the per-index factors of every
// update in tables (compile-time constants up to n = 256, else computed once per call into
// about 4n doubles of heap, 16n with the aligned copies of AVX-512, 10n with those of AVX2 up to
// n = 4096), then blocks of 64 rows in AVX-512 lanes (16 with AVX2, 8 in the portable path),
// each lane doing its row's five operations per term (four multiplications, one addition) in
// its row's order (fast_impl.h).
// Measured speed: the README's table of the kernels (ns per term and the ratio to each path's
// arithmetic limit, per path and n), which bench/kavo_kernels_bench prints for the machine at
// hand; the figures are kept there alone.
void dct2dlt_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Path::dct2dlt>(n, input, output, dct2dlt_reference);
}

// dlt2dct_kernel: output = N * input with the bits of dlt2dct_reference, for every n.
// Steps as above, with four operations per term (three multiplications, one addition).
// Measured as dct2dlt_kernel is.
void dlt2dct_kernel(std::uint32_t n, const double* input, double* output) noexcept {
  run<&fast::Path::dlt2dct>(n, input, output, dlt2dct_reference);
}

// The row split: the same tables and blocks as the kernels (fast_paths.h, split.h), with the path
// recorded in the workspace by prepare.
std::size_t dct2dlt_split_workspace(std::uint32_t n) noexcept { return split_workspace(n); }
void dct2dlt_split_prepare(std::uint32_t n, double* work) noexcept { split_prepare<&fast::Path::dct2dlt>(n, work); }
void dct2dlt_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept {
  split_part<&fast::Path::dct2dlt>(n, input, output, work, part, parts, dct2dlt_reference);
}

std::size_t dlt2dct_split_workspace(std::uint32_t n) noexcept { return split_workspace(n); }
void dlt2dct_split_prepare(std::uint32_t n, double* work) noexcept { split_prepare<&fast::Path::dlt2dct>(n, work); }
void dlt2dct_split_part(std::uint32_t n, const double* input, double* output, const double* work, std::uint32_t part,
                        std::uint32_t parts) noexcept {
  split_part<&fast::Path::dlt2dct>(n, input, output, work, part, parts, dlt2dct_reference);
}

}  // namespace kavo
