// The partition of the matrices, the plain records the steps of an apply work on, and the table
// of those steps per target. Internal to kavo_fmm.
//
// Partition (n' = s * 2^(L+2) >= n, indices per parity, so parity index mu is global 2 mu + sigma):
// - Level g = 0 .. L-1 has chunks of h_g = s * 2^(L-1-g) parity indices: chunk r covers
//   [r h_g, (r+1) h_g), r < 4 * 2^g. Block b = 0 .. 2^(g+1) - 2 of level g couples row chunks 2b, 2b+1
//   with column chunks 2b+2, 2b+3 through three squares: (2b, 2b+2), (2b, 2b+3) and (2b+1, 2b+3).
// - On each square the kernel is K(X, Y) ~ sum_kl A_kl T_k(X) T_l(Y), M = 18 terms each way. A
//   column chunk's moments w_l = sum_nu T_l(Y_nu) x_nu come from the finest level up (B0, B1); a
//   row chunk's coefficients c_k = sum_l A_kl w_l go down to the finest level, where
//   z_mu = sum_k T_k(X_mu) c_k.
// - The rest, row mu of strip t = mu / s against columns [mu, t s + 2s) (or [mu + 1, ...) when
//   the diagonal is done apart), is the near field, summed directly.
//
// This header includes nothing that defines inline functions of the standard library, and its own
// functions have internal linkage, so that the files compiled for one target (steps_<target>.cpp)
// share no inline code with the rest.
#ifndef KAVO_FMM_STEPS_H
#define KAVO_FMM_STEPS_H

#include <cstddef>
#include <cstdint>

#include "kavo/target/list.h"

namespace kavo::fmm {
struct Kernel;  // kernel.h
}  // namespace kavo::fmm

namespace kavo::fmm::detail {

using u64 = std::uint64_t;

inline constexpr unsigned terms = 18;         // M, Chebyshev terms per direction on a square
inline constexpr unsigned padded_terms = 24;  // M in whole vectors of 8 lanes
inline constexpr unsigned square_doubles = terms * terms;

inline constexpr unsigned lanes = 8;  // every step works on vectors of 8 doubles
inline constexpr unsigned tile = 16;  // vectors of a batch done together

// The largest half-side of the smallest squares, s_max: the levels are chosen so that s lies in
// (s_max / 2, s_max], which keeps the squares within 387 / (s_max / 2) doubles per coefficient (13.8
// for 56) and gives s = 32 for powers of two. Counts from 129 to 4 s_max have one level and s from
// 17 on; from s = 17 on every far-field argument of Lambda is above 16. Allowed: 32 to 64.
inline constexpr std::uint32_t default_max_side = 56;
inline constexpr std::uint32_t largest_max_side = 64;

// What a plan keeps of each square's expansion A: the terms k < count[l] of column l, one column
// after the other from start[l] on, start[18] doubles a square.
//
// The kernel is G((y - x) / 2) * H((x + y) / 2), so A decays with the total degree k + l. For D
// and N, whose G is singular one side-length away in Y - X, by about 4 per degree (from 0.8 max|K|
// at k + l = 0 to 4e-12 (N) and 8e-11 (D) at 18, 1e-16 at 26 to 28: too slowly for k + l < 18
// alone, 30 to 300 times the error of the full expansion); from k + l <= 22 on the terms left out
// lie below what the 18 terms per direction leave out, at every level and either way (0.65e-12
// of max|K| for N, 1.6e-12 for D, on the square), and their plans keep k + l <= 23: 258 doubles
// a square in place of 324. A kernel plan's factors may be as near singular in X + Y (a factor at
// decreasing arguments, as in a transpose): at k + l <= 24 a product of the families already loses
// 4 % past its error bound, so kernel plans keep the whole square.
struct KeptTerms {
  unsigned count[terms + 1], start[terms + 1];
};

struct Geometry {
  std::uint32_t n = 0;
  std::uint32_t s = 0;       // parity indices per finest chunk (and rows per strip)
  std::uint32_t s8 = 0;      // s rounded up to a multiple of 8
  std::uint32_t levels = 0;  // L; 0: no far field, the exact kernels do all
  u64 half = 0;              // n' / 2, parity indices per parity
  u64 count[2] = {0, 0};     // parity-sigma indices below n
};

namespace {

// L = ceil(log2(n / max_side)) - 2 levels, at least one above 128; s = ceil(n / 2^(L+2)).
constexpr Geometry geometry_for(std::uint32_t n, std::uint32_t max_side) noexcept {
  Geometry g;
  g.n = n;
  g.count[0] = (u64{n} + 1) / 2;
  g.count[1] = u64{n} / 2;
  if (n <= 128) return g;  // fmm::exact_up_to (plan.cpp checks that they agree)
  unsigned e = 3;
  while ((u64{max_side} << e) < n) ++e;
  g.levels = e - 2;
  const u64 parts = u64{4} << g.levels;
  g.s = static_cast<std::uint32_t>((n + parts - 1) / parts);
  g.s8 = (g.s + 7) / 8 * 8;
  g.half = u64{g.s} * parts / 2;
  return g;
}

// Chunks of level g: 4 * 2^g; before it in the per-level arrays: the chunks of the coarser levels.
constexpr u64 chunk_count(unsigned level) noexcept { return u64{4} << level; }
constexpr u64 chunk_base(unsigned level) noexcept { return (u64{4} << level) - 4; }
// Blocks of level g: 2^(g+1) - 1, numbered on from the coarser levels.
constexpr u64 block_count(unsigned level) noexcept { return (u64{2} << level) - 1; }
constexpr u64 block_base(unsigned level) noexcept { return (u64{2} << level) - 2 - level; }
// Squares of all levels: three per block.
constexpr u64 square_count(unsigned levels) noexcept { return 3 * block_base(levels); }
// Finest chunks (= strips): 2^(L+1).
constexpr u64 finest_chunks(const Geometry& g) noexcept { return u64{2} << g.levels; }

constexpr KeptTerms kept_up_to(unsigned degree) noexcept {
  KeptTerms k{};
  for (unsigned l = 0; l <= terms; ++l) {
    k.count[l] = l == terms ? 0 : l + terms <= degree + 1 ? terms : degree + 1 - l;
    k.start[l] = l == 0 ? 0 : k.start[l - 1] + k.count[l - 1];
  }
  return k;
}
constexpr KeptTerms lambda_kept = kept_up_to(23);
constexpr KeptTerms whole_kept = kept_up_to(2 * terms - 2);
static_assert(lambda_kept.start[terms] == 258 && whole_kept.start[terms] == square_doubles);
}  // namespace

// Layout of one plan, as pointers into its storage. Tables read by vector loads are padded so
// that a load of 8 lanes never leaves them.
struct PlanData {
  Geometry g;
  int direction = 0;  // 0: D (dct2dlt), 1: N (dlt2dct) and the kernel plans (kernel.h)
  // While a kernel plan is made: its factors G and H, sampled where N samples Lambda (see
  // kernel_values); null for D and N, and in every plan once made.
  const Kernel* kernel = nullptr;
  // What the plan keeps of each square: lambda_kept for D and N, whole_kept (whole_squares) for a
  // kernel plan.
  const KeptTerms* kept = nullptr;
  bool whole_squares = false;
  // Squares, three per block in block order, kept->start[18] doubles each: column l of A from
  // kept->start[l] on, hat[kept->start[l] + k] = A_kl for k < kept->count[l]; then 8 zeros.
  const double* hat = nullptr;
  // T_l at the sample points of each parity: by_point[sigma][mu * 24 + l], mu < s (zero for l >= 18),
  // and by_term[sigma][k * s8 + mu] (zero for mu >= s).
  const double* by_point[2] = {nullptr, nullptr};
  const double* by_term[2] = {nullptr, nullptr};
  // Near field: entry (mu, nu) of parity sigma is diff[nu - mu] * sum[mu + nu + sigma].
  const double* diff = nullptr;      // 2s + 8 values
  const double* diff_rev = nullptr;  // diff_rev[2s - 1 - d] = diff[d], d from -8 on (zero there)
  const double* sum = nullptr;       // n + 16 values
  // D only: the diagonal 1 / w(i), i < n.
  const double* diagonal = nullptr;
};

// The working arrays of one apply for `width` vectors side by side (1, or `tile`). x: the input
// split by parity, x[sigma][nu * width + v] for nu < half (zero from count[sigma] on), scaled by
// the column index for D; y: the raw sums of the rows from y_first on, y[sigma][(mu - y_first) *
// width + v] (all rows for one vector, one strip for a tile); w and c: per level and chunk,
// `chunk_stride` doubles each, the moments and the coefficients (see chunk_offset).
struct Work {
  unsigned width = 1;
  double* x[2] = {nullptr, nullptr};
  double* y[2] = {nullptr, nullptr};
  u64 y_first = 0;
  double* w = nullptr;
  double* c = nullptr;        // the levels above the finest
  double* finest = nullptr;   // the finest coefficients of the one strip being done (a task's own)
  double* scratch = nullptr;  // a tile's strip: s * (2s + 8) doubles of this task alone
};

// Where the vectors of a tile (or the one vector) are: element j of vector v at
// in[v * in_vector + j * in_element], and likewise for the output; a tile's last `tile - count`
// lanes hold no vector (they compute zeros and are not written).
struct Vectors {
  const double* in = nullptr;
  std::ptrdiff_t in_vector = 0, in_element = 1;
  double* out = nullptr;
  std::ptrdiff_t out_vector = 0, out_element = 1;
  unsigned count = 1;
};

// Doubles of one chunk's moments (or coefficients), both parities: 2 * 24 for one vector (term k
// at sigma * 24 + k), 2 * 18 * 16 for a tile (term k of vector v at (sigma * 18 + k) * 16 + v).
namespace {
constexpr u64 chunk_stride(unsigned width) noexcept { return width == 1 ? 2 * padded_terms : 2 * terms * tile; }
constexpr u64 chunk_offset(unsigned width, unsigned level, u64 chunk) noexcept {
  return (chunk_base(level) + chunk) * chunk_stride(width);
}
}  // namespace

inline constexpr int series_w = 0;
inline constexpr int series_half_over = 1;
inline constexpr int series_inverse_w = 2;

// kernel.values(kernel.context, factor, z, out, count): G (factor 0) or H (factor 1) at z[0 .. count).
// Out of line (plan.cpp), so that the steps of every target call the one copy.
void kernel_values(const Kernel& kernel, int factor, const double* z, double* out, u64 count) noexcept;

// The steps of an apply, for a range of chunks or strips, and the vector parts of planning. One
// table per target from portable up; all give the same bits.
struct Steps {
  // Moments of the finest column chunks [c0, c1) (c0 >= 2), both parities.
  void (*leaves)(const PlanData&, const Work&, u64 c0, u64 c1) noexcept;
  // Moments of the chunks [c0, c1) (c0 >= 2) of level `level` - 1 from their halves on `level`.
  void (*upward)(const PlanData&, const Work&, unsigned level, u64 c0, u64 c1) noexcept;
  // Coefficients of the row chunks [r0, r1) of `level`: the squares' products, plus what comes
  // down from the parent chunk, which must be done. On the finest level, one chunk, into finest.
  void (*downward)(const PlanData&, const Work&, unsigned level, u64 r0, u64 r1) noexcept;
  // The rows of strip t: the far field from finest (when t has a far field), then the near field.
  void (*strip)(const PlanData&, const Work&, u64 t) noexcept;
  // A tile's x for the parity indices [nu0, nu1), and its output rows [mu0, mu1).
  void (*gather_tile)(const PlanData&, const Work&, const Vectors&, u64 nu0, u64 nu1) noexcept;
  void (*scatter_tile)(const PlanData&, const Work&, const Vectors&, u64 mu0, u64 mu1) noexcept;
  // The near-field tables, out[m - from] for m in [from, to), from >= 15: w(m) = Lambda(m) / sqrt(pi),
  // 1 / w(m), or Lambda(m - 1/2) / (2m + 1) (series_w, series_inverse_w, series_half_over).
  void (*series)(int kind, u64 from, u64 to, double* out) noexcept;
  // The difference factors of the far field, 2 * 324 per level (steps_impl.h); with p.kernel, G.
  void (*g_factors)(const PlanData&, const double* nodes, double* out) noexcept;
  // The squares' A for a plan whose other tables are made; `cosines` is the 18 x 18 DCT-II
  // matrix (2/M / e_k) cos(k pi (r + 1/2) / M), `nodes` the 18 Chebyshev points; with p.kernel,
  // the sum factor is H.
  void (*squares)(const PlanData&, double* hat, const double* cosines, const double* nodes,
                  const double* g_factors) noexcept;
};

// The steps of each target, StepsOf<t>::steps, in steps_<target>.cpp where this build compiles
// the target (target::compiled). There are none for the reference, whose target takes the
// portable steps (target::path_for, target.cpp).
template <target::Target t>
struct StepsOf {
  static const Steps steps;
};
#define KAVO_FMM_STEPS_OF(t) \
  template <>                \
  const Steps StepsOf<target::Target::t>::steps;
KAVO_TARGET_EACH(KAVO_FMM_STEPS_OF)
#undef KAVO_FMM_STEPS_OF

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_STEPS_H
