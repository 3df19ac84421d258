// The steps of an apply and the vector parts of planning, written once over vectors of 8 and 16
// doubles (pack.h: each a few of the processor's own vectors) and compiled once per target
// (steps_<target>.cpp, each naming its target as KAVO_FMM_TARGET).
//
// One order of operations for every element, whatever the path. Each element is one sum, started
// at +0 (or at a value named below) and taken in ascending order of its index of summation:
//   input      x[nu]   = b[2 nu + sigma] (N), or (2 nu + sigma) * b[2 nu + sigma] (D)
//   leaves     w[l]    = sum_mu T_l(x_mu) x[mu]                                  (mu < s)
//   upward     w'[k]   = sum_(j <= k) B_0[k][j] (k even ? P_j : Q_j),
//                        P_j = u_j + (-1)^j v_j, Q_j = u_j - (-1)^j v_j          (u, v: the halves)
//   downward   c[k]    = (sum_l A00[k][l] w0[l] then sum_l A01[k][l] w1[l]) + (sum_(j >= k) B[j][k] p[j])
//                        (l over the terms of row k the plan keeps: KeptTerms, steps.h)
//              (a row chunk of odd number: A11 with w0 only; the parent term only below level 0)
//   strip      y[mu]   = far field z[mu] = sum_k T_k(x_mu) c[k], then + K(mu, nu) x[nu] for
//                        nu = mu (+1 for D) on, K = diff[nu - mu] * sum[mu + nu + sigma]
//   output     N: y[mu];  D: diagonal[i] * b[i] - (2i + 1) * y[mu],  i = 2 mu + sigma
// One vector goes with its lanes across terms or rows (row-major tables read as columns); a tile
// of 16 vectors goes with its lanes across the vectors. Terms whose table entry is zero (the
// triangles of B, padding lanes, the terms of A a plan does not keep, which one vector takes as
// zero and a tile leaves out) add +-0 to a sum that started at +0, which changes no finite
// sum, so both ways give the same bits; near-field terms left of a row's first column are masked
// out rather than multiplied by zero, so that a row never sees an infinity or NaN of a column it
// does not depend on.
//
// Internal linkage throughout, and no library headers: each instruction set has its own copy.
#ifndef KAVO_FMM_STEPS_IMPL_H
#define KAVO_FMM_STEPS_IMPL_H

#include "kavo/fmm/pack.h"
#include "kavo/fmm/shift.h"
#include "kavo/fmm/steps.h"

namespace kavo::fmm::detail {
namespace {

// Register blocking of the tile's products, by instruction set (speed only; every order of
// operations stays that of the header): terms per block (divides 18), rows of the near field per
// block.
#ifndef KAVO_FMM_TILE_TERMS
#define KAVO_FMM_TILE_TERMS 2
#endif
#ifndef KAVO_FMM_TILE_ROWS
#define KAVO_FMM_TILE_ROWS 1
#endif
constexpr unsigned tile_terms = KAVO_FMM_TILE_TERMS;
constexpr unsigned tile_rows = KAVO_FMM_TILE_ROWS;
static_assert(terms % tile_terms == 0 && tile_rows >= 1 && tile_rows <= 8);

using Vec = Pack<lanes>;  // one vector's terms or rows
using Wide = Pack<tile>;  // one double of each vector of a tile

KAVO_FMM_INLINE Vec load(const double* p) noexcept { return load<lanes>(p); }
KAVO_FMM_INLINE Wide load_wide(const double* p) noexcept { return load<tile>(p); }
KAVO_FMM_INLINE void store_wide(double* p, const Wide& v) noexcept { store(p, v); }
KAVO_FMM_INLINE Vec splat(double x) noexcept { return splat<lanes>(x); }
KAVO_FMM_INLINE Vec vec_root(const Vec& u) noexcept { return root(u); }
KAVO_FMM_INLINE u64 min(u64 a, u64 b) noexcept { return a < b ? a : b; }

// acc[i] += a[i * ai + b * ab] * in[b * tile ..] for b in [b0, b1): rows of a table times a tile
// (the scalar times each lane).
template <int R>
KAVO_FMM_INLINE void tile_products(Wide (&acc)[R], const double* a, u64 ai, u64 ab, const double* in, u64 b0,
                                   u64 b1) noexcept {
  for (u64 b = b0; b < b1; ++b) {
    const Wide x = load_wide(in + b * tile);
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) acc[i] = acc[i] + a[i * ai + b * ab] * x;
  }
}

// The same with a range of b per row, [lo[i], hi[i]), taken in ascending order; the ranges overlap
// in [max lo, min hi).
template <int R>
KAVO_FMM_INLINE void tile_products(Wide (&acc)[R], const double* a, u64 ai, u64 ab, const double* in,
                                   const u64 (&lo)[R], const u64 (&hi)[R]) noexcept {
  u64 lo_max = lo[0], hi_min = hi[0];
  for (int i = 1; i < R; ++i) {
    lo_max = lo[i] > lo_max ? lo[i] : lo_max;
    hi_min = hi[i] < hi_min ? hi[i] : hi_min;
  }
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i)
    for (u64 b = lo[i]; b < lo_max; ++b) acc[i] = acc[i] + a[i * ai + b * ab] * load_wide(in + b * tile);
  tile_products(acc, a, ai, ab, in, lo_max, hi_min);
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i)
    for (u64 b = hi_min; b < hi[i]; ++b) acc[i] = acc[i] + a[i * ai + b * ab] * load_wide(in + b * tile);
}

template <class V, int R>
KAVO_FMM_INLINE void clear(V (&acc)[R]) noexcept {
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i) acc[i] = V{};
}

// ---------------------------------------------------------------------------------------------
// Leaves.

// NC chunks of one parity of one vector: the terms in lanes, the chunks' sums side by side.
template <int NC>
KAVO_FMM_INLINE void leaves_one(const PlanData& p, const Work& work, unsigned sigma, u64 c) noexcept {
  const u64 s = p.g.s;
  const double* table = p.by_point[sigma];
  const double* x = work.x[sigma] + c * s;
  Vec acc[NC][3] = {};
  for (u64 mu = 0; mu < s; ++mu) {
    const Vec t0 = load(table + mu * padded_terms), t1 = load(table + mu * padded_terms + 8),
              t2 = load(table + mu * padded_terms + 16);
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) {
      const Vec v = splat(x[j * s + mu]);
      acc[j][0] = acc[j][0] + t0 * v;
      acc[j][1] = acc[j][1] + t1 * v;
      acc[j][2] = acc[j][2] + t2 * v;
    }
  }
  const unsigned level = p.g.levels - 1;
#pragma GCC unroll 4
  for (int j = 0; j < NC; ++j) {
    double* w = work.w + chunk_offset(1, level, c + j) + sigma * padded_terms;
    store(w, acc[j][0]);
    store(w + 8, acc[j][1]);
    store(w + 16, acc[j][2]);
  }
}

// One parity of one chunk of a tile, tile_terms terms at a time.
KAVO_FMM_INLINE void leaves_tile(const PlanData& p, const Work& work, unsigned sigma, u64 c) noexcept {
  const u64 s = p.g.s;
  const double* x = work.x[sigma] + c * s * tile;
  double* w = work.w + chunk_offset(tile, p.g.levels - 1, c) + sigma * terms * tile;
  for (unsigned l0 = 0; l0 < terms; l0 += tile_terms) {
    Wide acc[tile_terms];
    clear(acc);
    tile_products(acc, p.by_point[sigma] + l0, 1, padded_terms, x, 0, s);
#pragma GCC unroll 6
    for (unsigned i = 0; i < tile_terms; ++i) store_wide(w + (l0 + i) * tile, acc[i]);
  }
}

void leaves(const PlanData& p, const Work& work, u64 c0, u64 c1) noexcept {
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    if (work.width != 1) {
      for (u64 c = c0; c < c1; ++c) leaves_tile(p, work, sigma, c);
      continue;
    }
    u64 c = c0;
    for (; c + 4 <= c1; c += 4) leaves_one<4>(p, work, sigma, c);
    switch (c1 - c) {
      case 3: leaves_one<3>(p, work, sigma, c); break;
      case 2: leaves_one<2>(p, work, sigma, c); break;
      case 1: leaves_one<1>(p, work, sigma, c); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Upward: the moments of a chunk from those of its halves u (first) and v (second).

KAVO_FMM_INLINE void upward_one(const double* u, const double* v, double* out) noexcept {
  Vec odd_negative;
  for (unsigned l = 0; l < lanes; ++l) odd_negative.set(l, l % 2 == 0 ? 1.0 : -1.0);
  double pq[2][padded_terms];  // P, Q
  for (unsigned i = 0; i < 3; ++i) {
    const Vec a = load(u + 8 * i), b = load(v + 8 * i) * odd_negative;
    store(pq[0] + 8 * i, a + b);
    store(pq[1] + 8 * i, a - b);
  }
  Vec acc[3] = {};
  for (unsigned j = 0; j < terms; ++j) {
    const Vec operand = select(even_lanes<lanes>(), splat(pq[0][j]), splat(pq[1][j]));
#pragma GCC unroll 3
    for (unsigned i = 0; i < 3; ++i)
      if (j < 8 * i + 8) acc[i] = acc[i] + load(shift.up[j] + 8 * i) * operand;
  }
  for (unsigned i = 0; i < 3; ++i) store(out + 8 * i, acc[i]);
}

KAVO_FMM_INLINE void upward_tile(const double* u, const double* v, double* out) noexcept {
  double pq[2][terms * tile];  // P, Q
  for (unsigned j = 0; j < terms; ++j) {
    const Wide a = load_wide(u + j * tile), b = load_wide(v + j * tile);
    store_wide(pq[j % 2] + j * tile, a + b);
    store_wide(pq[1 - j % 2] + j * tile, a - b);
  }
  // Even rows take P, odd rows Q, three rows k0, k0 + 2, k0 + 4 of one parity at a time; row k
  // sums j <= k.
  constexpr unsigned starts[] = {0, 1, 6, 7, 12, 13};
  for (unsigned k0 : starts) {
    Wide acc[3];
    clear(acc);
    const u64 from[3] = {0, 0, 0}, to[3] = {k0 + 1, k0 + 3, k0 + 5};
    tile_products(acc, shift.b[0][k0], 2 * terms, 1, pq[k0 % 2], from, to);
    for (unsigned i = 0; i < 3; ++i) store_wide(out + (k0 + 2 * i) * tile, acc[i]);
  }
}

void upward(const PlanData&, const Work& work, unsigned level, u64 c0, u64 c1) noexcept {
  const unsigned width = work.width;
  const u64 half_stride = chunk_stride(width) / 2;
  for (u64 c = c0; c < c1; ++c) {
    const double* u = work.w + chunk_offset(width, level, 2 * c);
    const double* v = work.w + chunk_offset(width, level, 2 * c + 1);
    double* out = work.w + chunk_offset(width, level - 1, c);
    for (unsigned sigma = 0; sigma < 2; ++sigma) {
      const u64 o = sigma * half_stride;
      if (width == 1) upward_one(u + o, v + o, out + o);
      else upward_tile(u + o, v + o, out + o);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Downward: translation on the level, plus what the parent passes down.

struct RowChunk {
  const double* hat[2];  // the squares of the chunk's row, A00 and A01 (or A11 and null)
  const double* w[2];    // the moments they take (w[1] null with hat[1])
  const double* parent;  // coefficients of the parent chunk, or null
  unsigned half;         // which half of the parent this chunk is
  double* out;
};

RowChunk row_chunk(const PlanData& p, const Work& work, unsigned level, u64 r) noexcept {
  const unsigned width = work.width;
  const u64 square_size = p.kept->start[terms];
  const double* square = p.hat + (3 * (block_base(level) + r / 2) + (r % 2 == 0 ? 0 : 2)) * square_size;
  RowChunk chunk{};
  chunk.hat[0] = square;
  chunk.w[0] = work.w + chunk_offset(width, level, r + 2);
  if (r % 2 == 0) {
    chunk.hat[1] = square + square_size;
    chunk.w[1] = work.w + chunk_offset(width, level, r + 3);
  }
  // The last block of each level is nobody's child.
  if (level > 0 && r / 2 + 2 < chunk_count(level - 1)) chunk.parent = work.c + chunk_offset(width, level - 1, r / 2);
  chunk.half = static_cast<unsigned>(r % 2);
  chunk.out = level + 1 == p.g.levels ? work.finest : work.c + chunk_offset(width, level, r);
  return chunk;
}

// Column l of a square as three vectors of terms, and how many of the three hold a kept term.
// Lanes from kept.count[l] up to 18 read the next column and are made zero; lanes from 18 on are
// never read. With l a constant (the loops over l unrolled) so is every mask.
template <const KeptTerms& kept>
KAVO_FMM_INLINE unsigned kept_column(const double* a, unsigned l, Vec (&column)[3]) noexcept {
  const unsigned length = kept.count[l];
#pragma GCC unroll 3
  for (unsigned i = 0; i < 3; ++i) {
    const Vec v = load(a + kept.start[l] + 8 * i);
    column[i] = length >= 8 * i + 8 || length >= terms
                    ? v
                    : select(lanes_up_to<lanes>(static_cast<long long>(length) - 1 - 8 * i), v, Vec{});
  }
  return (length + 7) / 8;
}

// Both parities of one vector: terms in lanes, the two parities side by side.
template <const KeptTerms& kept>
KAVO_FMM_INLINE void downward_one(const RowChunk& chunk) noexcept {
  Vec acc[2][3] = {};
  for (unsigned part = 0; part < 2 && chunk.hat[part] != nullptr; ++part) {
    const double* a = chunk.hat[part];
    const double* w = chunk.w[part];
#pragma GCC unroll 18
    for (unsigned l = 0; l < terms; ++l) {
      Vec column[3];
      const unsigned used = kept_column<kept>(a, l, column);
#pragma GCC unroll 2
      for (unsigned sigma = 0; sigma < 2; ++sigma) {
        const Vec v = splat(w[sigma * padded_terms + l]);
#pragma GCC unroll 3
        for (unsigned i = 0; i < 3; ++i)
          if (i < used) acc[sigma][i] = acc[sigma][i] + column[i] * v;
      }
    }
  }
  if (chunk.parent != nullptr) {
    const double (&table)[terms][padded_terms] = shift.down[chunk.half];
    Vec from[2][3] = {};
    for (unsigned k = 0; k < terms; ++k)
#pragma GCC unroll 2
      for (unsigned sigma = 0; sigma < 2; ++sigma) {
        const Vec v = splat(chunk.parent[sigma * padded_terms + k]);
#pragma GCC unroll 3
        for (unsigned i = 0; i < 3; ++i)
          if (k >= 8 * i) from[sigma][i] = from[sigma][i] + load(table[k] + 8 * i) * v;
      }
    for (unsigned sigma = 0; sigma < 2; ++sigma)
      for (unsigned i = 0; i < 3; ++i) acc[sigma][i] = acc[sigma][i] + from[sigma][i];
  }
  for (unsigned sigma = 0; sigma < 2; ++sigma)
    for (unsigned i = 0; i < 3; ++i) store(chunk.out + sigma * padded_terms + 8 * i, acc[sigma][i]);
}

// One parity of a tile, tile_terms terms at a time. Row k takes the columns l that keep it,
// k < kept.count[l], which shrink as l grows: rows k0 .. k0 + tile_terms - 1 all take the columns
// below `all`, and some of them those up to `some`.
template <const KeptTerms& kept>
KAVO_FMM_INLINE void downward_tile(const RowChunk& chunk, unsigned sigma) noexcept {
  const u64 o = sigma * terms * tile;
  for (unsigned k0 = 0; k0 < terms; k0 += tile_terms) {
    Wide acc[tile_terms];
    clear(acc);
    unsigned all = 0, some = 0;
    while (all < terms && kept.count[all] >= k0 + tile_terms) ++all;
    while (some < terms && kept.count[some] > k0) ++some;
    for (unsigned part = 0; part < 2 && chunk.hat[part] != nullptr; ++part) {
      const double* a = chunk.hat[part] + k0;
      const double* w = chunk.w[part] + o;
      for (unsigned l = 0; l < all; ++l) {
        const Wide x = load_wide(w + l * tile);
        const double* column = a + kept.start[l];
#pragma GCC unroll 6
        for (unsigned i = 0; i < tile_terms; ++i) acc[i] = acc[i] + column[i] * x;
      }
      for (unsigned l = all; l < some; ++l) {
        const Wide x = load_wide(w + l * tile);
        const double* column = a + kept.start[l];
        for (unsigned i = 0; k0 + i < kept.count[l]; ++i) acc[i] = acc[i] + column[i] * x;
      }
    }
    if (chunk.parent != nullptr) {
      Wide from[tile_terms];
      clear(from);
      // Term j sums k >= j.
      u64 lo[tile_terms], hi[tile_terms];
      for (unsigned i = 0; i < tile_terms; ++i) {
        lo[i] = k0 + i;
        hi[i] = terms;
      }
      tile_products(from, &shift.b[chunk.half][0][k0], 1, terms, chunk.parent + o, lo, hi);
#pragma GCC unroll 6
      for (unsigned i = 0; i < tile_terms; ++i) acc[i] = acc[i] + from[i];
    }
#pragma GCC unroll 6
    for (unsigned i = 0; i < tile_terms; ++i) store_wide(chunk.out + o + (k0 + i) * tile, acc[i]);
  }
}

template <const KeptTerms& kept>
void downward_with(const PlanData& p, const Work& work, unsigned level, u64 r0, u64 r1) noexcept {
  for (u64 r = r0; r < r1; ++r) {
    const RowChunk chunk = row_chunk(p, work, level, r);
    if (work.width == 1) {
      downward_one<kept>(chunk);
    } else {
      downward_tile<kept>(chunk, 0);
      downward_tile<kept>(chunk, 1);
    }
  }
}

void downward(const PlanData& p, const Work& work, unsigned level, u64 r0, u64 r1) noexcept {
  if (p.whole_squares) downward_with<whole_kept>(p, work, level, r0, r1);
  else downward_with<lambda_kept>(p, work, level, r0, r1);
}

// ---------------------------------------------------------------------------------------------
// Strips: far field, then near field, for the rows [t s, t s + s) of each parity.

struct Strip {
  u64 first;                   // first row
  u64 rows;                    // rows below the count
  u64 end;                     // columns end here
  u64 start;                   // row mu starts at column mu + start
  const double* coefficients;  // finest coefficients of the strip's chunk, or null
  const double* x;
  double* y;  // row mu at (mu - y_first) * width
  u64 y_first;
};

Strip strip_of(const PlanData& p, const Work& work, unsigned sigma, u64 t) noexcept {
  const u64 s = p.g.s;
  const u64 count = p.g.count[sigma];
  Strip strip{};
  strip.first = t * s;
  strip.rows = strip.first < count ? min(s, count - strip.first) : 0;
  strip.end = min(strip.first + 2 * s, count);
  strip.start = p.direction == 0 ? 1 : 0;
  if (t + 2 < finest_chunks(p.g)) strip.coefficients = work.finest + sigma * (chunk_stride(work.width) / 2);
  strip.x = work.x[sigma];
  strip.y = work.y[sigma];
  strip.y_first = work.y_first;
  return strip;
}

// One vector, rows in lanes: NG groups of 8 rows. Group g holds rows first + 8g + lane; its
// columns begin in segment g of 8 columns, where lane l starts at the segment's column l.
template <int NG>
struct StripOne {
  const Strip& strip;
  const double* sum;   // sum table, offset by sigma
  const double* diff;  // reversed diff table, at d = 0
  Vec acc[NG];

  KAVO_FMM_INLINE Vec entry(int g, u64 nu) const noexcept {
    const u64 mu0 = strip.first + 8 * static_cast<u64>(g);
    return load(diff - (nu - mu0)) * load(sum + mu0 + nu);
  }

  // Segment Q and on; false once the columns have run out.
  template <int Q>
  KAVO_FMM_INLINE bool heads() noexcept {
    if constexpr (Q < NG) {
      const u64 col0 = strip.first + strip.start + 8 * Q;
      for (unsigned cl = 0; cl < 8; ++cl) {
        const u64 nu = col0 + cl;
        if (nu >= strip.end) return false;
        const Vec x = splat(strip.x[nu]);
#pragma GCC unroll 8
        for (int g = 0; g < Q; ++g) acc[g] = acc[g] + entry(g, nu) * x;
        acc[Q] = select(lanes_up_to<lanes>(cl), acc[Q] + entry(Q, nu) * x, acc[Q]);
      }
      return heads<Q + 1>();
    }
    return true;
  }
};

template <int NG>
void strip_one(const PlanData& p, const Strip& strip, unsigned sigma) noexcept {
  StripOne<NG> one{strip, p.sum + sigma, p.diff_rev + 2 * u64{p.g.s} - 1, {}};
  clear(one.acc);
  if (strip.coefficients != nullptr) {
    const u64 s8 = p.g.s8;
    const double* table = p.by_term[sigma];
    for (unsigned k = 0; k < terms; ++k) {
      const Vec v = splat(strip.coefficients[k]);
#pragma GCC unroll 8
      for (int g = 0; g < NG; ++g) one.acc[g] = one.acc[g] + load(table + k * s8 + 8 * g) * v;
    }
  }
  if (one.template heads<0>()) {
    for (u64 nu = strip.first + strip.start + 8 * NG; nu < strip.end; ++nu) {
      const Vec x = splat(strip.x[nu]);
#pragma GCC unroll 8
      for (int g = 0; g < NG; ++g) one.acc[g] = one.acc[g] + one.entry(g, nu) * x;
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < NG; ++g) {
    const u64 base = 8 * static_cast<u64>(g);
    double* y = strip.y + (strip.first - strip.y_first) + base;
    if (base + 8 <= strip.rows) {
      store(y, one.acc[g]);
    } else {
      for (u64 l = 0; base + l < strip.rows; ++l) y[l] = one.acc[g][l];
    }
  }
}

// A tile, vectors in lanes: R rows at a time, their entries from a table made once per strip.
template <int R>
void strip_rows_tile(const PlanData& p, const Strip& strip, unsigned sigma, const double* entries, u64 stride,
                     u64 r0) noexcept {
  const u64 mu0 = strip.first + r0;
  Wide acc[R];
  clear(acc);
  if (strip.coefficients != nullptr)
    tile_products(acc, p.by_point[sigma] + r0 * padded_terms, padded_terms, 1, strip.coefficients, 0, terms);
  const double* k = entries + r0 * stride;  // k[r * stride + nu - first]
  const double* x = strip.x;
  const u64 first = strip.first, begin = mu0 + strip.start, end = strip.end;
  const u64 full = min(begin + R - 1, end);
  for (u64 nu = begin; nu < full; ++nu) {
    const Wide xv = load_wide(x + nu * tile);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
      if (nu >= begin + static_cast<u64>(r)) acc[r] = acc[r] + k[r * stride + (nu - first)] * xv;
  }
  for (u64 nu = full; nu < end; ++nu) {
    const Wide xv = load_wide(x + nu * tile);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r] = acc[r] + k[r * stride + (nu - first)] * xv;
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) store_wide(strip.y + (mu0 - strip.y_first + static_cast<u64>(r)) * tile, acc[r]);
}

template <int R>
void strip_rows_tile_rest(const PlanData& p, const Strip& strip, unsigned sigma, const double* entries, u64 stride,
                          u64 r0) noexcept {
  if constexpr (R > 0) {
    if (strip.rows - r0 == R) strip_rows_tile<R>(p, strip, sigma, entries, stride, r0);
    else strip_rows_tile_rest<R - 1>(p, strip, sigma, entries, stride, r0);
  }
}

void strip_tile(const PlanData& p, const Strip& strip, unsigned sigma, double* entries) noexcept {
  // entries[rho * stride + o] = K(first + rho, first + o) for the columns of row first + rho.
  const u64 s = p.g.s, stride = 2 * s + 8;
  const double* diff = p.diff;
  const double* sum = p.sum + sigma;
  for (u64 rho = 0; rho < strip.rows; ++rho) {
    const u64 mu = strip.first + rho;
    for (u64 nu = mu + strip.start; nu < strip.end; nu += 8)
      store(entries + rho * stride + (nu - strip.first), load(diff + (nu - mu)) * load(sum + mu + nu));
  }
  u64 r0 = 0;
  for (; r0 + tile_rows <= strip.rows; r0 += tile_rows)
    strip_rows_tile<tile_rows>(p, strip, sigma, entries, stride, r0);
  strip_rows_tile_rest<tile_rows - 1>(p, strip, sigma, entries, stride, r0);
}

void strip(const PlanData& p, const Work& work, u64 t) noexcept {
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    const Strip rows = strip_of(p, work, sigma, t);
    if (rows.rows == 0) continue;
    if (work.width != 1) {
      strip_tile(p, rows, sigma, work.scratch);
      continue;
    }
    switch ((rows.rows + 7) / 8) {
      case 1: strip_one<1>(p, rows, sigma); break;
      case 2: strip_one<2>(p, rows, sigma); break;
      case 3: strip_one<3>(p, rows, sigma); break;
      case 4: strip_one<4>(p, rows, sigma); break;
      case 5: strip_one<5>(p, rows, sigma); break;
      case 6: strip_one<6>(p, rows, sigma); break;
      case 7: strip_one<7>(p, rows, sigma); break;
      default: strip_one<8>(p, rows, sigma); break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Into and out of the parity-split layout of a tile: columns j of its vectors, eight vectors and
// eight columns at a time through a transpose where the vectors' elements are contiguous.

KAVO_FMM_INLINE double index_value(u64 j) noexcept { return static_cast<double>(static_cast<long long>(j)); }

// Elements j .. j + 7 of eight vectors at `base` (element j of vector l at base[l vs + j es]), of
// which the first `count` are there (the rest read as zero): column i of the result is element j + i.
KAVO_FMM_INLINE void read_columns(const double* base, std::ptrdiff_t vs, std::ptrdiff_t es, unsigned count, u64 j,
                                  Vec (&cols)[8]) noexcept {
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * es;
  if (count >= 8 && es == 1) {
    Vec rows[8];
    for (unsigned l = 0; l < 8; ++l) rows[l] = load(base + l * vs + at);
    transpose(rows, cols);
  } else if (count >= 8 && vs == 1) {
    for (unsigned i = 0; i < 8; ++i) cols[i] = load(base + at + i * es);
  } else {
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned l = 0; l < 8; ++l) cols[i].set(l, l < count ? base[l * vs + at + i * es] : 0.0);
  }
}

KAVO_FMM_INLINE Vec read_column(const double* base, std::ptrdiff_t vs, std::ptrdiff_t es, unsigned count,
                                u64 j) noexcept {
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * es;
  if (count >= 8 && vs == 1) return load(base + at);
  Vec col{};
  for (unsigned l = 0; l < 8; ++l) col.set(l, l < count ? base[l * vs + at] : 0.0);
  return col;
}

// The vectors of half h of the tile: where they start, and how many there are.
struct Half {
  const double* in;
  double* out;
  unsigned count;
};

Half half_of(const Vectors& v, unsigned h) noexcept {
  const unsigned first = 8 * h;
  const unsigned count = v.count > first ? (v.count - first < 8 ? v.count - first : 8) : 0;
  return {v.in + static_cast<std::ptrdiff_t>(first) * v.in_vector,
          v.out + static_cast<std::ptrdiff_t>(first) * v.out_vector, count};
}

// x for the parity indices [nu0, nu1) of both parities (zero from n on), scaled by j for D.
void gather_tile(const PlanData& p, const Work& work, const Vectors& v, u64 nu0, u64 nu1) noexcept {
  const u64 end = min(2 * nu1, u64{p.g.n});
  const bool scale = p.direction == 0;
  for (unsigned h = 0; h < tile / 8; ++h) {
    const Half part = half_of(v, h);
    const auto put = [&](u64 j, Vec value) {
      if (scale) value = index_value(j) * value;
      store(work.x[j & 1] + (j >> 1) * tile + 8 * h, value);
    };
    u64 j = 2 * nu0;
    for (; j + 8 <= end; j += 8) {
      Vec cols[8];
      read_columns(part.in, v.in_vector, v.in_element, part.count, j, cols);
      for (unsigned i = 0; i < 8; ++i) put(j + i, cols[i]);
    }
    for (; j < end; ++j) put(j, read_column(part.in, v.in_vector, v.in_element, part.count, j));
    for (; j < 2 * nu1; ++j) store(work.x[j & 1] + (j >> 1) * tile + 8 * h, Vec{});
  }
}

// The output rows [mu0, mu1) of both parities: N: y. D: diagonal[i] input[i] - (2i + 1) y.
void scatter_tile(const PlanData& p, const Work& work, const Vectors& v, u64 mu0, u64 mu1) noexcept {
  const u64 end = min(2 * mu1, u64{p.g.n});
  const bool d = p.direction == 0;
  const std::ptrdiff_t vs = v.out_vector, es = v.out_element;
  for (unsigned h = 0; h < tile / 8; ++h) {
    const Half part = half_of(v, h);
    if (part.count == 0) continue;
    const auto value = [&](u64 i, Vec input) {
      const Vec y = load(work.y[i & 1] + ((i >> 1) - work.y_first) * tile + 8 * h);
      return d ? p.diagonal[i] * input - index_value(2 * i + 1) * y : y;
    };
    u64 i = 2 * mu0;
    for (; i + 8 <= end; i += 8) {
      Vec cols[8];
      if (d) read_columns(part.in, v.in_vector, v.in_element, part.count, i, cols);
      for (unsigned k = 0; k < 8; ++k) cols[k] = value(i + k, cols[k]);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * es;
      if (part.count == 8 && es == 1) {
        Vec rows[8];
        transpose(cols, rows);
        for (unsigned l = 0; l < 8; ++l) store(part.out + l * vs + at, rows[l]);
      } else if (part.count == 8 && vs == 1) {
        for (unsigned k = 0; k < 8; ++k) store(part.out + at + k * es, cols[k]);
      } else {
        for (unsigned k = 0; k < 8; ++k)
          for (unsigned l = 0; l < part.count; ++l) part.out[l * vs + at + k * es] = cols[k][l];
      }
    }
    for (; i < end; ++i) {
      const Vec out = value(i, d ? read_column(part.in, v.in_vector, v.in_element, part.count, i) : Vec{});
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * es;
      for (unsigned l = 0; l < part.count; ++l) part.out[l * vs + at] = out[l];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Planning.

constexpr double inv_pi = 0.318309886183790671537767526745028724;

// The near-field tables from m = from on (from >= 15): w(m) = tau / sqrt(pi u) and 1 / w(m) =
// sqrt(pi u) / tau with u = m + 1/4 (within 2 ulp), and Lambda(m - 1/2) / (2m + 1). The square
// roots and divisions are correctly rounded; y = 1/u for tau comes from inverse_root.
void series(int kind, u64 from, u64 to, double* out) noexcept {
  constexpr double pi = 3.141592653589793238462643383279502884;
  for (u64 m = from; m < to; m += lanes) {
    Vec z{};
    for (unsigned l = 0; l < lanes; ++l) z.set(l, static_cast<double>(static_cast<long long>(m + l)));
    Vec v;
    if (kind == series_half_over) {
      v = lambda_half_over(z, vec_root);
    } else {
      const Vec u = z + 0.25;
      const Vec r = inverse_root(u);
      const Vec tau = tau_of(r * r), root_pi_u = root(pi * u);
      v = kind == series_w ? tau / root_pi_u : root_pi_u / tau;
    }
    if (m + lanes <= to) {
      store(out + (m - from), v);
    } else {
      for (unsigned l = 0; m + l < to; ++l) out[m - from + l] = v[l];
    }
  }
}

// The far-field samples: Lambda(z), and Lambda(z - 1/2) / (2z + 1), for z >= 16.
KAVO_FMM_INLINE Vec sample_lambda(Vec z) noexcept {
  const Vec r = inverse_root(z + 0.25);
  return tau_of(r * r) * r;
}
KAVO_FMM_INLINE Vec sample_half_over(Vec z) noexcept {
  // As lambda_half_over, with q = 1 / sqrt((z - 1/4) (2z + 1)^2) from one inverse root.
  const Vec scale = 2.0 * z + 1.0;
  const Vec q = inverse_root((z - 0.25) * scale * scale);
  const Vec r = q * scale;
  return tau_of(r * r) * q;
}

// The difference factor on the sample grid of every level, for j - i = 4h (pattern 0: squares
// (0,0) and (1,1)) and 6h (pattern 1: square (0,1)), at g_factors[(2 level + pattern) * 324 + r * 18 + q];
// for N it carries the 1/pi of the kernel, for a kernel plan it is G. It depends on t_q - t_r
// only, and t_(17-r) = -t_r, so entry (r, q) equals entry (17 - q, 17 - r): the 171 entries with
// r + q <= 17 are evaluated, at z = (d0 + h (t_q - t_r)) / 2 >= h (2 - cos(pi / 36)) > h >= 17.
void g_factors(const PlanData& p, const double* nodes, double* out) noexcept {
  constexpr unsigned pairs = terms * (terms + 1) / 2;
  unsigned rq[pairs + lanes];
  {
    unsigned i = 0;
    for (unsigned r = 0; r < terms; ++r)
      for (unsigned q = 0; r + q < terms; ++q) rq[i++] = r * terms + q;
    for (; i < pairs + lanes; ++i) rq[i] = 0;
  }
  for (unsigned level = 0; level < p.g.levels; ++level) {
    const double h = static_cast<double>(u64{p.g.s} << (p.g.levels - 1 - level));
    for (unsigned pattern = 0; pattern < 2; ++pattern) {
      const double d0 = (pattern == 0 ? 4.0 : 6.0) * h;
      double z[pairs + lanes], v[pairs + lanes];
      for (unsigned i = 0; i < pairs + lanes; ++i)
        z[i] = 0.5 * (d0 + h * (nodes[rq[i] % terms] - nodes[rq[i] / terms]));
      if (p.kernel != nullptr) {
        kernel_values(*p.kernel, 0, z, v, pairs);
      } else {
        for (unsigned i = 0; i < pairs; i += lanes) {
          const Vec zv = load(z + i);
          store(v + i, p.direction == 1 ? sample_lambda(zv) * inv_pi : sample_lambda(zv - 1.0) / (2.0 * zv));
        }
      }
      double* g = out + (2 * level + pattern) * u64{square_doubles};
      for (unsigned i = 0; i < pairs; ++i) {
        const unsigned r = rq[i] / terms, q = rq[i] % terms;
        g[r * terms + q] = v[i];
        g[(terms - 1 - q) * terms + (terms - 1 - r)] = v[i];
      }
    }
  }
}

// out[b][a] (or out[a][b] with `straight`) = sum_(r < 9) C[a][r] (a even ? in[r][b] + in[17-r][b]
// : in[r][b] - in[17-r][b]), the DCT-II of every column of `in` (C[a][17-r] = (-1)^a C[a][r]).
// `in` is overwritten: row r < 9 by the sums, row 17 - r by the differences.
template <bool straight>
void dct_columns(Vec* in, Vec* out, const double* cosines) noexcept {
  constexpr unsigned half = terms / 2;
  for (unsigned r = 0; r < half; ++r)
    for (unsigned b = 0; b < terms; ++b) {
      const Vec a = in[r * terms + b], z = in[(terms - 1 - r) * terms + b];
      in[r * terms + b] = a + z;
      in[(terms - 1 - r) * terms + b] = a - z;
    }
  for (unsigned a = 0; a < terms; ++a) {
    for (unsigned b0 = 0; b0 < terms; b0 += 6) {
      Vec acc[6];
      clear(acc);
      for (unsigned r = 0; r < half; ++r) {
        const Vec c = splat(cosines[a * terms + r]);
        const Vec* row = in + (a % 2 == 0 ? r : terms - 1 - r) * terms + b0;
#pragma GCC unroll 6
        for (unsigned i = 0; i < 6; ++i) acc[i] = acc[i] + c * row[i];
      }
#pragma GCC unroll 6
      for (unsigned i = 0; i < 6; ++i) out[straight ? a * terms + b0 + i : (b0 + i) * terms + a] = acc[i];
    }
  }
}

// H at the sum arguments of the first `count` lanes, in one call: sums[i] holds pair i of every
// lane (the lanes from `count` on repeat the last square and take its values).
void sample_kernel_sums(const Kernel& kernel, Vec* sums, unsigned count) noexcept {
  constexpr unsigned pairs = terms * (terms + 1) / 2;
  double z[pairs * lanes], v[pairs * lanes];
  for (unsigned i = 0; i < pairs; ++i)
    for (unsigned l = 0; l < count; ++l) z[i * count + l] = sums[i][l];
  kernel_values(kernel, 1, z, v, u64{pairs} * count);
  for (unsigned i = 0; i < pairs; ++i)
    for (unsigned l = 0; l < lanes; ++l) sums[i].set(l, v[i * count + (l < count ? l : count - 1)]);
}

// A square: its level, block and kind (0, 1, 2 for (p, q) = (0,0), (0,1), (1,1)).
struct SquareName {
  unsigned level, kind;
  u64 block;
};

// Eight squares side by side: F = g o h at the Chebyshev points, A = C F C^T. `same` when all
// lanes are of one level and kind, so that their difference factor is one.
void eight_squares(const PlanData& p, double* hat, const double* cosines, const double* nodes, const double* g_all,
                   const SquareName (&names)[lanes], unsigned count, bool same) noexcept {
  Vec s0{}, h{};
  const double* g[lanes];
  for (unsigned l = 0; l < lanes; ++l) {
    const SquareName& q = names[l < count ? l : count - 1];
    const u64 side = u64{p.g.s} << (p.g.levels - 1 - q.level);
    // Corners (i, j) = (2h(2b + p), 2h(2b + q + 2)); i + j + 2h = 2h(4b + p + q + 3).
    s0.set(l, static_cast<double>(2 * side * (4 * q.block + q.kind + 3)));
    h.set(l, static_cast<double>(side));
    g[l] = g_all + (2 * q.level + (q.kind == 1 ? 1 : 0)) * u64{square_doubles};
  }
  // The sum factor at the pairs r <= q, four independent evaluations at a time (H: all in one
  // call), at z = (s0 + h (t_r + t_q)) / 2 >= h (3 - cos(pi / 36)) > 2h.
  constexpr unsigned pairs = terms * (terms + 1) / 2;
  Vec sum_factor[pairs + 3];
  {
    unsigned i = 0;
    for (unsigned r = 0; r < terms; ++r)
      for (unsigned q = r; q < terms; ++q) sum_factor[i++] = 0.5 * (s0 + h * (nodes[r] + nodes[q]));
    for (; i < pairs + 3; ++i) sum_factor[i] = sum_factor[0];
  }
  if (p.kernel != nullptr) {
    sample_kernel_sums(*p.kernel, sum_factor, count);
  } else {
    for (unsigned i = 0; i < pairs; i += 4)
#pragma GCC unroll 4
      for (unsigned j = 0; j < 4; ++j)
        sum_factor[i + j] = p.direction == 1 ? sample_lambda(sum_factor[i + j]) : sample_half_over(sum_factor[i + j]);
  }
  Vec f[square_doubles], tmp[square_doubles];
  unsigned pair = 0;
  for (unsigned r = 0; r < terms; ++r)
    for (unsigned q = r; q < terms; ++q) {
      const Vec v = sum_factor[pair++];
      const unsigned rq = r * terms + q, qr = q * terms + r;
      if (same) {
        f[rq] = v * g[0][rq];
        f[qr] = v * g[0][qr];
      } else {
        double gathered[2][lanes];
        for (unsigned l = 0; l < lanes; ++l) {
          gathered[0][l] = g[l][rq];
          gathered[1][l] = g[l][qr];
        }
        f[rq] = v * load(gathered[0]);
        f[qr] = v * load(gathered[1]);
      }
    }
  dct_columns<false>(f, tmp, cosines);
  dct_columns<true>(tmp, f, cosines);  // f[l * 18 + k] = A_kl
  // The kept terms in the order of the plan (tmp is free again), then eight doubles at a time
  // to each square.
  const KeptTerms& kept = *p.kept;
  const unsigned square_size = kept.start[terms];
  for (unsigned column = 0; column < terms; ++column)
    for (unsigned k = 0; k < kept.count[column]; ++k) tmp[kept.start[column] + k] = f[column * terms + k];
  double* out[lanes];
  for (unsigned l = 0; l < count; ++l)
    out[l] = hat + (3 * (block_base(names[l].level) + names[l].block) + names[l].kind) * u64{square_size};
  unsigned i = 0;
  for (; i + lanes <= square_size; i += lanes) {
    Vec w[lanes];
    transpose(tmp + i, w);
    for (unsigned l = 0; l < count; ++l) store(out[l] + i, w[l]);
  }
  for (; i < square_size; ++i)
    for (unsigned l = 0; l < count; ++l) out[l][i] = tmp[i][l];
}

// Every square: whole groups of eight blocks of one level, their three kinds one after the other
// (so that the squares are written in the order they are stored), and the rest of all levels
// packed together.
void squares(const PlanData& p, double* hat, const double* cosines, const double* nodes, const double* g_all) noexcept {
  SquareName rest[lanes];
  unsigned pending = 0;
  for (unsigned level = 0; level < p.g.levels; ++level) {
    const u64 blocks = block_count(level);
    u64 b = 0;
    for (; b + lanes <= blocks; b += lanes)
      for (unsigned kind = 0; kind < 3; ++kind) {
        SquareName names[lanes];
        for (unsigned l = 0; l < lanes; ++l) names[l] = {level, kind, b + l};
        eight_squares(p, hat, cosines, nodes, g_all, names, lanes, true);
      }
    for (; b < blocks; ++b)
      for (unsigned kind = 0; kind < 3; ++kind) {
        rest[pending++] = {level, kind, b};
        if (pending == lanes) {
          eight_squares(p, hat, cosines, nodes, g_all, rest, lanes, false);
          pending = 0;
        }
      }
  }
  if (pending > 0) eight_squares(p, hat, cosines, nodes, g_all, rest, pending, false);
}

}  // namespace

// The table of the target the including file names.
template <>
const Steps StepsOf<target::Target::KAVO_FMM_TARGET>::steps = {leaves,       upward, downward,  strip,  gather_tile,
                                                               scatter_tile, series, g_factors, squares};

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_STEPS_IMPL_H
