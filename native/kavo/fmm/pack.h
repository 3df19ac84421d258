// Vectors of 8 or 16 doubles as a few of the processor's own vectors (KAVO_FMM_NATIVE_BYTES wide,
// set by the file that includes this), so that the compiler keeps them in registers: a vector
// type wider than the processor's would be worked on through memory. Every operation is the
// IEEE-754 operation lane by lane, as on plain doubles. Internal linkage, no library headers (see
// steps.h).
#ifndef KAVO_FMM_PACK_H
#define KAVO_FMM_PACK_H

#ifndef KAVO_FMM_NATIVE_BYTES
#define KAVO_FMM_NATIVE_BYTES 16
#endif

namespace kavo::fmm::detail {
namespace {

#define KAVO_FMM_INLINE inline __attribute__((always_inline))

constexpr unsigned native_lanes = KAVO_FMM_NATIVE_BYTES / 8;
typedef double Native __attribute__((vector_size(KAVO_FMM_NATIVE_BYTES)));
typedef long long NativeBits __attribute__((vector_size(KAVO_FMM_NATIVE_BYTES)));
// A native vector at any address of a double (loads and stores of the type alias only doubles,
// unlike memcpy, which would make the compiler reload every pointer after every store).
typedef double NativeAt __attribute__((vector_size(KAVO_FMM_NATIVE_BYTES), aligned(8)));

template <unsigned L>
struct Pack {
  static_assert(L % native_lanes == 0);
  static constexpr unsigned parts = L / native_lanes;
  Native v[parts];
  KAVO_FMM_INLINE double operator[](unsigned i) const noexcept { return v[i / native_lanes][i % native_lanes]; }
  KAVO_FMM_INLINE void set(unsigned i, double x) noexcept { v[i / native_lanes][i % native_lanes] = x; }
};

// Lane masks: all ones or all zeros.
template <unsigned L>
struct Bits {
  NativeBits v[Pack<L>::parts];
};

#define KAVO_FMM_PARTS(L) _Pragma("GCC unroll 16") for (unsigned i = 0; i < Pack<L>::parts; ++i)

#define KAVO_FMM_PACK_OPERATOR(op)                                                   \
  template <unsigned L>                                                              \
  KAVO_FMM_INLINE Pack<L> operator op(const Pack<L>& a, const Pack<L>& b) noexcept { \
    Pack<L> r;                                                                       \
    KAVO_FMM_PARTS(L) r.v[i] = a.v[i] op b.v[i];                                     \
    return r;                                                                        \
  }                                                                                  \
  template <unsigned L>                                                              \
  KAVO_FMM_INLINE Pack<L> operator op(double a, const Pack<L>& b) noexcept {         \
    Pack<L> r;                                                                       \
    KAVO_FMM_PARTS(L) r.v[i] = a op b.v[i];                                          \
    return r;                                                                        \
  }                                                                                  \
  template <unsigned L>                                                              \
  KAVO_FMM_INLINE Pack<L> operator op(const Pack<L>& a, double b) noexcept {         \
    Pack<L> r;                                                                       \
    KAVO_FMM_PARTS(L) r.v[i] = a.v[i] op b;                                          \
    return r;                                                                        \
  }
KAVO_FMM_PACK_OPERATOR(+)
KAVO_FMM_PACK_OPERATOR(-)
KAVO_FMM_PACK_OPERATOR(*)
KAVO_FMM_PACK_OPERATOR(/)
#undef KAVO_FMM_PACK_OPERATOR

template <unsigned L>
KAVO_FMM_INLINE Pack<L> load(const double* p) noexcept {
  Pack<L> r;
  KAVO_FMM_PARTS(L) r.v[i] = *reinterpret_cast<const NativeAt*>(p + i * native_lanes);
  return r;
}

template <unsigned L>
KAVO_FMM_INLINE void store(double* p, const Pack<L>& a) noexcept {
  KAVO_FMM_PARTS(L) * reinterpret_cast<NativeAt*>(p + i * native_lanes) = a.v[i];
}

// Lane 0 into every lane (one broadcast instruction).
KAVO_FMM_INLINE Native native_splat(double x) noexcept {
  const Native first = {x};
#if KAVO_FMM_NATIVE_BYTES == 64
  return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
#elif KAVO_FMM_NATIVE_BYTES == 32
  return __builtin_shufflevector(first, first, 0, 0, 0, 0);
#else
  return __builtin_shufflevector(first, first, 0, 0);
#endif
}

// One round of the transpose on the pair (a, c) of rows b apart: with `high`, the lanes of a and c
// whose bit b is set, else those where it is clear, interleaved in blocks of b.
template <unsigned b, bool high>
KAVO_FMM_INLINE Native interleave(Native a, Native c) noexcept {
#if KAVO_FMM_NATIVE_BYTES == 64
  if constexpr (b == 1) {
    if constexpr (high) return __builtin_shufflevector(a, c, 1, 9, 3, 11, 5, 13, 7, 15);
    else return __builtin_shufflevector(a, c, 0, 8, 2, 10, 4, 12, 6, 14);
  } else if constexpr (b == 2) {
    if constexpr (high) return __builtin_shufflevector(a, c, 2, 3, 10, 11, 6, 7, 14, 15);
    else return __builtin_shufflevector(a, c, 0, 1, 8, 9, 4, 5, 12, 13);
  } else {
    if constexpr (high) return __builtin_shufflevector(a, c, 4, 5, 6, 7, 12, 13, 14, 15);
    else return __builtin_shufflevector(a, c, 0, 1, 2, 3, 8, 9, 10, 11);
  }
#elif KAVO_FMM_NATIVE_BYTES == 32
  if constexpr (b == 1) {
    if constexpr (high) return __builtin_shufflevector(a, c, 1, 5, 3, 7);
    else return __builtin_shufflevector(a, c, 0, 4, 2, 6);
  } else {
    if constexpr (high) return __builtin_shufflevector(a, c, 2, 3, 6, 7);
    else return __builtin_shufflevector(a, c, 0, 1, 4, 5);
  }
#else
  if constexpr (high) return __builtin_shufflevector(a, c, 1, 3);
  else return __builtin_shufflevector(a, c, 0, 2);
#endif
}

// The rounds b, 2b, ... of the transpose of native_lanes rows.
template <unsigned b>
KAVO_FMM_INLINE void transpose_rounds(Native (&t)[native_lanes]) noexcept {
  if constexpr (b < native_lanes) {
#pragma GCC unroll 8
    for (unsigned r = 0; r < native_lanes; ++r)
      if ((r & b) == 0) {
        const Native a = t[r], c = t[r + b];
        t[r] = interleave<b, false>(a, c);
        t[r + b] = interleave<b, true>(a, c);
      }
    transpose_rounds<2 * b>(t);
  }
}

template <unsigned L>
KAVO_FMM_INLINE Pack<L> splat(double x) noexcept {
  Pack<L> r;
  const Native n = native_splat(x);
  KAVO_FMM_PARTS(L) r.v[i] = n;
  return r;
}

// m ? a : b, lane by lane.
template <unsigned L>
KAVO_FMM_INLINE Pack<L> select(const Bits<L>& m, const Pack<L>& a, const Pack<L>& b) noexcept {
  Pack<L> r;
  KAVO_FMM_PARTS(L) r.v[i] = m.v[i] ? a.v[i] : b.v[i];
  return r;
}

// Lanes 0 .. k set.
template <unsigned L>
KAVO_FMM_INLINE Bits<L> lanes_up_to(long long k) noexcept {
  Bits<L> m;
  KAVO_FMM_PARTS(L) {
    NativeBits index;
    for (unsigned j = 0; j < native_lanes; ++j) index[j] = i * native_lanes + j;
    m.v[i] = index <= k;
  }
  return m;
}

// Lanes of even number set.
template <unsigned L>
KAVO_FMM_INLINE Bits<L> even_lanes() noexcept {
  Bits<L> m;
  KAVO_FMM_PARTS(L) for (unsigned j = 0; j < native_lanes; ++j) m.v[i][j] = j % 2 == 0 ? -1 : 0;
  return m;
}

// The square root, correctly rounded, lane by lane.
template <unsigned L>
KAVO_FMM_INLINE Pack<L> root(const Pack<L>& a) noexcept {
  Pack<L> r;
  KAVO_FMM_PARTS(L) for (unsigned j = 0; j < native_lanes; ++j) r.v[i][j] = __builtin_sqrt(a.v[i][j]);
  return r;
}

// 1 / sqrt(u) with multiplications and additions only (four Newton steps from the integer
// estimate), within 3 ulp for normal u > 0, and the same bits on every target.
template <unsigned L>
KAVO_FMM_INLINE Pack<L> inverse_root(const Pack<L>& u) noexcept {
  Pack<L> r;
  KAVO_FMM_PARTS(L) {
    const NativeBits bits = 0x5FE6EB50C7B537A9ll - (__builtin_bit_cast(NativeBits, u.v[i]) >> 1);
    Native x = __builtin_bit_cast(Native, bits);
    const Native half = 0.5 * u.v[i];
    for (int k = 0; k < 4; ++k) x = x * (1.5 - half * (x * x));
    r.v[i] = x;
  }
  return r;
}

// cols[l][j] = rows[j][l] for an 8 x 8 block: blocks of native_lanes x native_lanes, each
// transposed by log2(native_lanes) rounds of pairwise shuffles.
KAVO_FMM_INLINE void transpose(const Pack<8>* rows, Pack<8>* cols) noexcept {
  constexpr unsigned n = native_lanes, blocks = 8 / native_lanes;
#pragma GCC unroll 8
  for (unsigned bi = 0; bi < blocks; ++bi)
#pragma GCC unroll 8
    for (unsigned bj = 0; bj < blocks; ++bj) {
      Native t[n];
#pragma GCC unroll 8
      for (unsigned r = 0; r < n; ++r) t[r] = rows[bi * n + r].v[bj];
      transpose_rounds<1>(t);
#pragma GCC unroll 8
      for (unsigned r = 0; r < n; ++r) cols[bj * n + r].v[bi] = t[r];
    }
}

}  // namespace
}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_PACK_H
