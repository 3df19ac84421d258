// Packs of P vectors of the compiler's vector extension, each one of the processor's own, worked
// on part by part: one evaluation then runs P independent chains of operations side by side, which
// the processor overlaps (a single vector would wait on every operation's latency), and each part
// stays in registers (a vector type wider than the processor's would go through memory). Every
// operation is the IEEE-754 (or integer) operation lane by lane, as on plain doubles.
//
// Internal linkage and no library header, as evaluate.h.
#ifndef KAVO_SPECIAL_PACK_H
#define KAVO_SPECIAL_PACK_H

namespace kavo::special::detail {
namespace {

template <class T, unsigned P>
struct Pack {
  using Part = T;
  T v[P];
};

template <class T>
struct IsPack {
  static constexpr bool value = false;
};
template <class T, unsigned P>
struct IsPack<Pack<T, P>> {
  static constexpr bool value = true;
};
template <class S>
concept Scalar = !IsPack<S>::value;

#define KAVO_SPECIAL_EACH_PART _Pragma("GCC unroll 8") for (unsigned i = 0; i < P; ++i)

#define KAVO_SPECIAL_PACK_OPERATOR(op)                                                               \
  template <class T, unsigned P>                                                                     \
  inline __attribute__((always_inline)) auto operator op(const Pack<T, P>& a, const Pack<T, P>& b) { \
    Pack<decltype(a.v[0] op b.v[0]), P> r;                                                           \
    KAVO_SPECIAL_EACH_PART r.v[i] = a.v[i] op b.v[i];                                                \
    return r;                                                                                        \
  }                                                                                                  \
  template <class T, unsigned P, Scalar S>                                                           \
  inline __attribute__((always_inline)) auto operator op(const Pack<T, P>& a, S b) {                 \
    Pack<decltype(a.v[0] op b), P> r;                                                                \
    KAVO_SPECIAL_EACH_PART r.v[i] = a.v[i] op b;                                                     \
    return r;                                                                                        \
  }                                                                                                  \
  template <class T, unsigned P, Scalar S>                                                           \
  inline __attribute__((always_inline)) auto operator op(S a, const Pack<T, P>& b) {                 \
    Pack<decltype(a op b.v[0]), P> r;                                                                \
    KAVO_SPECIAL_EACH_PART r.v[i] = a op b.v[i];                                                     \
    return r;                                                                                        \
  }
KAVO_SPECIAL_PACK_OPERATOR(+)
KAVO_SPECIAL_PACK_OPERATOR(-)
KAVO_SPECIAL_PACK_OPERATOR(*)
KAVO_SPECIAL_PACK_OPERATOR(/)
KAVO_SPECIAL_PACK_OPERATOR(<<)
KAVO_SPECIAL_PACK_OPERATOR(>>)
KAVO_SPECIAL_PACK_OPERATOR(<)
KAVO_SPECIAL_PACK_OPERATOR(>)
KAVO_SPECIAL_PACK_OPERATOR(&)
KAVO_SPECIAL_PACK_OPERATOR(|)
#undef KAVO_SPECIAL_PACK_OPERATOR

template <class T, unsigned P>
inline __attribute__((always_inline)) Pack<T, P> operator-(const Pack<T, P>& a) {
  Pack<T, P> r;
  KAVO_SPECIAL_EACH_PART r.v[i] = -a.v[i];
  return r;
}

// c in every lane of a pack of doubles.
template <class Lanes>
inline __attribute__((always_inline)) Lanes splat_pack(double c) {
  typename Lanes::Part part;
#pragma GCC unroll 8
  for (unsigned j = 0; j < sizeof(part) / sizeof(double); ++j) part[j] = c;
  Lanes r;
  for (unsigned i = 0; i < sizeof(r.v) / sizeof(part); ++i) r.v[i] = part;
  return r;
}

// m ? a : b, lane by lane.
template <class M, class T, unsigned P>
inline __attribute__((always_inline)) Pack<T, P> select(const Pack<M, P>& m, const Pack<T, P>& a, const Pack<T, P>& b) {
  Pack<T, P> r;
  KAVO_SPECIAL_EACH_PART r.v[i] = m.v[i] ? a.v[i] : b.v[i];
  return r;
}

// The bits of every lane as another lane type of the same width.
template <class U, class T, unsigned P>
inline __attribute__((always_inline)) Pack<U, P> bit_cast(const Pack<T, P>& a) {
  Pack<U, P> r;
  KAVO_SPECIAL_EACH_PART r.v[i] = __builtin_bit_cast(U, a.v[i]);
  return r;
}

// The largest lane.
template <class T, unsigned P>
inline __attribute__((always_inline)) double largest(const Pack<T, P>& a) {
  double m = a.v[0][0];
  KAVO_SPECIAL_EACH_PART {
#pragma GCC unroll 8
    for (unsigned j = 0; j < sizeof(T) / sizeof(double); ++j) m = a.v[i][j] > m ? a.v[i][j] : m;
  }
  return m;
}

// Whether any lane of a comparison is true.
template <class M, unsigned P>
inline __attribute__((always_inline)) bool any(const Pack<M, P>& m) {
  M all = m.v[0];
  for (unsigned i = 1; i < P; ++i) all = all | m.v[i];
  auto lane = all[0];
#pragma GCC unroll 8
  for (unsigned j = 1; j < sizeof(M) / sizeof(lane); ++j) lane = lane | all[j];
  return lane != 0;
}

// table[index] lane by lane, for lanes of unsigned 64-bit indices.
template <class U, unsigned P>
inline __attribute__((always_inline)) auto lookup(const double* table, const Pack<U, P>& index) {
  typedef double Doubles __attribute__((vector_size(sizeof(U))));
  Pack<Doubles, P> r;
  KAVO_SPECIAL_EACH_PART {
#pragma GCC unroll 8
    for (unsigned j = 0; j < sizeof(U) / sizeof(double); ++j) r.v[i][j] = table[index.v[i][j]];
  }
  return r;
}

// table[2 index] and table[2 index + 1] lane by lane, as `first` and `second`: for vectors of 2
// or 4 lanes one 16-byte load per lane, sorted by two rounds of shuffles.
template <class D, unsigned P>
struct PairOf {
  Pack<D, P> first, second;
};
template <class U, unsigned P>
inline __attribute__((always_inline)) auto lookup_pair(const double* table, const Pack<U, P>& index) {
  typedef double Doubles __attribute__((vector_size(sizeof(U))));
  typedef double Two __attribute__((vector_size(16), aligned(8)));
  constexpr unsigned lanes = sizeof(U) / sizeof(double);
  PairOf<Doubles, P> r;
  KAVO_SPECIAL_EACH_PART {
    const U at = index.v[i];
    if constexpr (lanes == 2) {
      const Two a = *reinterpret_cast<const Two*>(table + 2 * at[0]);
      const Two b = *reinterpret_cast<const Two*>(table + 2 * at[1]);
      r.first.v[i] = __builtin_shufflevector(a, b, 0, 2);
      r.second.v[i] = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (lanes == 4) {
      const Two a = *reinterpret_cast<const Two*>(table + 2 * at[0]);
      const Two b = *reinterpret_cast<const Two*>(table + 2 * at[1]);
      const Two c = *reinterpret_cast<const Two*>(table + 2 * at[2]);
      const Two d = *reinterpret_cast<const Two*>(table + 2 * at[3]);
      const auto ac = __builtin_shufflevector(a, c, 0, 1, 2, 3), bd = __builtin_shufflevector(b, d, 0, 1, 2, 3);
      r.first.v[i] = __builtin_shufflevector(ac, bd, 0, 4, 2, 6);
      r.second.v[i] = __builtin_shufflevector(ac, bd, 1, 5, 3, 7);
    } else {
#pragma GCC unroll 8
      for (unsigned j = 0; j < lanes; ++j) {
        r.first.v[i][j] = table[2 * at[j]];
        r.second.v[i][j] = table[2 * at[j] + 1];
      }
    }
  }
  return r;
}

#undef KAVO_SPECIAL_EACH_PART

}  // namespace
}  // namespace kavo::special::detail

#endif  // KAVO_SPECIAL_PACK_H
