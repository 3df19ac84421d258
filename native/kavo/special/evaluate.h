// The evaluation of R(z; a, b) (special.h), written once over a lane type V: double, or a pack of
// vectors of doubles of the compiler's vector extension (pack.h). Every lane takes the same
// IEEE-754 operations in the same order as the scalar code, so a pack gives the scalar bits lane
// by lane. Where lanes may differ (the recurrence, the long series), a pack does the longer work
// for all its lanes and masks it so that the others keep exactly their own value.
//
// Steps for one z (dd: a double-double hi + lo; TwoSum and Dekker's product give exact errors):
//   n     = floor(w0 - (z + c)) + 1 steps of the recurrence where z + c < w0, else 0
//   w     = (z + n) + c                                   dd, to 2^-106
//   p     = prod_(i < n) (z + b + i) / (z + a + i)        dd, only when some lane has n > 0
//   ln w  = k ln 2 - ln c_i + f + (ln(1 + f) - f) + w.lo / w.hi,  w.hi = 2^k m, m in [1, 2),
//           c_i ~ 1/m from a table of 128 (11 bits, so that f = m c_i - 1 is exact in dd from m's
//           top 42 bits), |f| < 0.005, to f^7
//   x     = delta (k ln 2 - ln c_i) + delta (f + ...) + delta_lo ln w + S    hi + lo, the first
//           term exact from make_ratio's tables of delta ln 2 and delta (-ln c_i)
//   S     = L_1 u + u^2 (L_2 + ... + L_6 u^4) + u^7 (L_7 + ... + L_16 u^9),  u = 1 / w^2; the
//           last group only below w1 (where 6 terms leave more than 2^-60)
//   exp x = 2^k 2^(j/64) (1 + r + r^2 (1/2 + ... + r^4 / 720)), r = x - (64 k + j) ln 2 / 64, |r| < 0.0055
//   R     = p exp(x), rounded once, times 2^k in two halves (exact, or the true over/underflow)
// Errors (relative, in units of 2^-53): 1 for the last rounding, up to 0.3 for S near w0 with
// |delta| = 12 (u within 1 ulp), 0.25 for the sum of x's small part, 0.1 for delta times the rest
// of ln w, 2^-45 for p: measured within 1.5 (tests/special).
//
// Internal linkage and no library header but special.h and pack.h: the files of each instruction set
// (ratios_<target>.cpp) include this, and an inline function merged across them could run
// instructions the processor lacks.
#ifndef KAVO_SPECIAL_EVALUATE_H
#define KAVO_SPECIAL_EVALUATE_H

#include "kavo/special/pack.h"
#include "kavo/special/special.h"

namespace kavo::special::detail {
namespace {

#define KAVO_SPECIAL_INLINE inline __attribute__((always_inline))

using u64 = unsigned long long;

// The unsigned 64-bit lanes of V, and a lane's bits.
template <class V>
struct BitsOf {
  using type = u64;
};
template <class T, unsigned P>
struct BitsOf<Pack<T, P>> {
  typedef u64 Lanes __attribute__((vector_size(sizeof(T))));
  using type = Pack<Lanes, P>;
};
template <class V>
using Bits = typename BitsOf<V>::type;

template <class V>
KAVO_SPECIAL_INLINE Bits<V> bits(V x) noexcept {
  if constexpr (IsPack<V>::value) return bit_cast<typename Bits<V>::Part>(x);
  else return __builtin_bit_cast(Bits<V>, x);
}
template <class V>
KAVO_SPECIAL_INLINE V from_bits(Bits<V> x) noexcept {
  if constexpr (IsPack<V>::value) return bit_cast<typename V::Part>(x);
  else return __builtin_bit_cast(V, x);
}

// c in every lane.
template <class V>
KAVO_SPECIAL_INLINE V splat(double c) noexcept {
  if constexpr (IsPack<V>::value) return splat_pack<V>(c);
  else return c;
}

KAVO_SPECIAL_INLINE double select(bool m, double a, double b) noexcept { return m ? a : b; }
KAVO_SPECIAL_INLINE double largest(double x) noexcept { return x; }
KAVO_SPECIAL_INLINE bool any(bool m) noexcept { return m; }

// table[i], and table[2 i] and table[2 i + 1], in every lane.
KAVO_SPECIAL_INLINE double lookup(const double* table, u64 i) noexcept { return table[i]; }
struct DoublePair {
  double first, second;
};
KAVO_SPECIAL_INLINE DoublePair lookup_pair(const double* table, u64 i) noexcept {
  return {table[2 * i], table[2 * i + 1]};
}

template <class V>
struct DD {
  V hi, lo;
};

// hi + lo = a + b exactly (Knuth).
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> two_sum(V a, V b) noexcept {
  const V s = a + b, bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
// The same when a is 0 or the exponent of a is at least that of b (Dekker).
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> fast_two_sum(V a, V b) noexcept {
  const V s = a + b;
  return {s, b - (s - a)};
}
// hi + lo = a with 26-bit halves (Veltkamp), for |a| < 2^995.
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> split(V a) noexcept {
  const V t = 134217729.0 * a;
  const V hi = t - (t - a);
  return {hi, a - hi};
}
// hi + lo = a b exactly, b given with its halves (Dekker), barring underflow.
template <class V, class W>
constexpr KAVO_SPECIAL_INLINE DD<V> two_product(V a, W b, DD<W> b_halves) noexcept {
  const V p = a * b;
  const DD<V> ah = split(a);
  return {p, (((ah.hi * b_halves.hi - p) + ah.hi * b_halves.lo) + ah.lo * b_halves.hi) + ah.lo * b_halves.lo};
}
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> two_product(V a, V b) noexcept {
  return two_product(a, b, split(b));
}
// x + y, x y and x / y to about 2^-104, normalised.
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> plus(DD<V> x, DD<V> y) noexcept {
  const DD<V> s = two_sum(x.hi, y.hi);
  return fast_two_sum(s.hi, s.lo + (x.lo + y.lo));
}
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> times(DD<V> x, DD<V> y) noexcept {
  const DD<V> p = two_product(x.hi, y.hi);
  return fast_two_sum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}
template <class V>
constexpr KAVO_SPECIAL_INLINE DD<V> quotient(DD<V> x, DD<V> y) noexcept {
  const V q = x.hi / y.hi;
  const DD<V> p = two_product(q, y.hi);
  const V rest = (((x.hi - p.hi) - p.lo) + x.lo) - q * y.lo;
  return fast_two_sum(q, rest / y.hi);
}

// c[0] + x (c[1] + x (... + x c[count - 1])).
template <int count, class V>
KAVO_SPECIAL_INLINE V horner(V x, const double* c) noexcept {
  V s = splat<V>(c[count - 1]);
#pragma GCC unroll 16
  for (int j = count - 2; j >= 0; --j) s = s * x + c[j];
  return s;
}
// The same polynomial of 5 or 6 terms in pairs (Estrin): (c0 + c1 x) + x^2 ((c2 + c3 x) + x^2 (c4
// [+ c5 x])), half the chain of dependent operations; x2 = x^2.
template <int count, class V>
KAVO_SPECIAL_INLINE V estrin(V x, V x2, const double* c) noexcept {
  static_assert(count == 5 || count == 6);
  V top;
  if constexpr (count == 6) top = c[4] + x * c[5];
  else top = splat<V>(c[4]);
  return (c[0] + x * c[1]) + x2 * ((c[2] + x * c[3]) + x2 * top);
}

constexpr double round_shift = 0x1.8p52;  // (x + 1.5 2^52) - 1.5 2^52: x rounded to an integer, |x| < 2^51
constexpr u64 round_shift_bits = 0x4338000000000000ull;

// floor(d) for d in [0, 2^51), with no library call (any value elsewhere, never a trap).
template <class V>
KAVO_SPECIAL_INLINE V floor_nonnegative(V d) noexcept {
  const V t = (d + round_shift) - round_shift;
  return select(t > d, t - 1.0, t);
}

// --- The logarithm.

constexpr DD<double> ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// Entry i for m in [1 + i/128, 1 + (i+1)/128): c = round(1024 / (1 + (i + 1/2) / 128)) / 1024 (11
// bits) and -ln c in dd (make_ratio takes delta times it).
constexpr int log_bits = 7;
static_assert(1 << log_bits == log_table_size);
struct LogTable {
  double c[log_table_size];
  DD<double> minus_ln[log_table_size];
};
// ln(n / 1024) = 2 atanh((n - 1024) / (n + 1024)), summed in dd (|s| <= 1/3: 40 terms reach 2^-126).
constexpr DD<double> ln_over_1024(double n) noexcept {
  const DD<double> s = quotient(DD<double>{n - 1024, 0.0}, DD<double>{n + 1024, 0.0});
  const DD<double> s2 = times(s, s);
  DD<double> power = s, sum = s;
  for (int k = 1; k <= 40; ++k) {
    power = times(power, s2);
    sum = plus(sum, quotient(power, DD<double>{2.0 * k + 1, 0.0}));
  }
  return {2 * sum.hi, 2 * sum.lo};
}
constexpr LogTable make_log_table() noexcept {
  LogTable t = {};
  for (int i = 0; i < log_table_size; ++i) {
    const double center = 1.0 + (i + 0.5) / log_table_size;
    const double n = (1024 / center + round_shift) - round_shift;
    const DD<double> ln = ln_over_1024(n);
    t.c[i] = n / 1024;
    t.minus_ln[i] = {-ln.hi, -ln.lo};
  }
  return t;
}
constexpr LogTable log_table = make_log_table();

// x to a multiple of 2^-40, |x| < 2^11: delta k ln 2 + delta (-ln c) is then exact for k < 64 and
// |delta| <= 32 (both below 2^11, in at most 51 bits).
constexpr double to_log_quantum(double x) noexcept { return (x + 0x1.8p12) - 0x1.8p12; }

// ln(1 + f) - f = f^2 (-1/2 + f/3 - f^2/4 + ...), truncated at f^8 / 8 (below 2^-64 at |f| = 0.005).
constexpr int log1p_count = 6;
constexpr double log1p_coefficients[log1p_count] = {-1.0 / 2, 1.0 / 3, -1.0 / 4, 1.0 / 5, -1.0 / 6, 1.0 / 7};

// --- The exponential.

// 2^(j/64) = hi + lo to 2^-104, j < 64, as exp(j ln 2 / 64) summed in dd (30 terms reach 2^-130).
constexpr int exp_bits = 6;
struct ExpTable {
  double pairs[2 << exp_bits];  // hi, lo of each j
};
constexpr ExpTable make_exp_table() noexcept {
  ExpTable t = {};
  for (int j = 0; j < (1 << exp_bits); ++j) {
    const DD<double> x = quotient(times(ln2, DD<double>{double(j), 0.0}), DD<double>{64.0, 0.0});
    DD<double> term = {1.0, 0.0}, sum = term;
    for (int k = 1; k <= 30; ++k) {
      term = quotient(times(term, x), DD<double>{double(k), 0.0});
      sum = plus(sum, term);
    }
    t.pairs[2 * j] = sum.hi;
    t.pairs[2 * j + 1] = sum.lo;
  }
  return t;
}
constexpr ExpTable exp_table = make_exp_table();

constexpr double step_hi = 0x1.62e42fefa0000p-7;       // ln 2 / 64 to 36 bits: k step_hi is exact for |k| < 2^17
constexpr double step_lo = 0x1.cf79abc9e3b3ap-46;      // ln 2 / 64 - step_hi, to 2^-92 relative
constexpr double inverse_step = 0x1.71547652b82fep+6;  // 64 / ln 2

// (e^r - 1 - r) / r^2 = 1/2 + r/6 + ..., truncated at r^7 / 7! (below 2^-65 at |r| = 0.0055).
constexpr int expm1_count = 5;
constexpr double expm1_coefficients[expm1_count] = {1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720};

template <class V>
struct Exponential {
  DD<V> e;  // not normalised: |lo| < 2^-7
  V scale_1, scale_2;
};

// exp(x.hi + x.lo) = e 2^k for x.hi a multiple of 2^-42 and |x.hi + x.lo| < 1400, |x.lo| < 1,
// as e (within 2^-60) and 2^k in two halves that each scale within the double range.
template <class V>
KAVO_SPECIAL_INLINE Exponential<V> exponential(DD<V> x) noexcept {
  // x = (64 k + j) ln 2 / 64 + r: t's bits end in the two's complement of the integer 64 k + j.
  const V t = (x.hi + x.lo) * inverse_step + round_shift;
  const V kj = t - round_shift;
  const Bits<V> tb = bits(t);
  // r in dd: x.hi - kj step_hi is exact (multiples of 2^-42 below 2), its sum with x.lo exact
  // where they cancel and within 2^-61 otherwise, and the last sum exact where kj step_lo is the
  // smaller, else (|r| < 2^-28) within 2^-80.
  const DD<V> r = fast_two_sum((x.hi - kj * step_hi) + x.lo, -(kj * step_lo));
  const V r2 = r.hi * r.hi;
  const V q = r.hi + (r.lo + r2 * estrin<expm1_count>(r.hi, r2, expm1_coefficients));
  const Bits<V> j = tb & ((1u << exp_bits) - 1);
  const auto table = lookup_pair(exp_table.pairs, j);
  // 2^k = 2^k1 2^k2: biased by 2^14 (|k| < 2^11), k1 = floor(k / 2), k2 = k - k1.
  const Bits<V> k = (tb + ((u64{1} << 20) - round_shift_bits)) >> exp_bits;
  const Bits<V> k1 = k >> 1, k2 = k - k1;
  const u64 bias = 1023 - (u64{1} << 13);
  return {
      {table.first, table.second + table.first * q}, from_bits<V>((k1 + bias) << 52), from_bits<V>((k2 + bias) << 52)};
}

// --- The ratio.

// prod_(i < n) (z + b + i) / (z + a + i), for i < top (the largest n): lanes whose n is smaller
// keep their product from i = n on.
template <class V>
KAVO_SPECIAL_INLINE DD<V> recurrence(const Ratio& r, V z, V n, double top) noexcept {
  const DD<V> zb = two_sum(z, splat<V>(r.b)), za = two_sum(z, splat<V>(r.a));
  DD<V> up = {splat<V>(1.0), splat<V>(0.0)}, down = up;
  for (double i = 0.0; i < top; i += 1.0) {
    const auto active = splat<V>(i) < n;
    DD<V> tb = two_sum(zb.hi, splat<V>(i)), ta = two_sum(za.hi, splat<V>(i));
    tb.lo = tb.lo + zb.lo;
    ta.lo = ta.lo + za.lo;
    const DD<V> up_next = times(up, tb), down_next = times(down, ta);
    up = {select(active, up_next.hi, up.hi), select(active, up_next.lo, up.lo)};
    down = {select(active, down_next.hi, down.hi), select(active, down_next.lo, down.lo)};
  }
  return quotient(up, down);
}

// S(u) = L_1 u + ... + L_16 u^16 for 1 / w^2 = u + u_lo, the last ten terms only where w < w1
// (lanes not below w1 add +0 for them, which gives their own bits).
template <class V>
KAVO_SPECIAL_INLINE V series(const Ratio& r, V u, V u_lo, V w) noexcept {
  const V u2 = u * u;
  V middle = horner<5>(u, r.series + 1);
  if (any(w < r.w1)) {
    const V u5 = (u2 * u2) * u;
    const V tail = horner<5>(u, r.series + 6) + u5 * horner<5>(u, r.series + 11);
    middle = middle + u5 * select(w < r.w1, tail, splat<V>(0.0));
  }
  return u * r.series[0] + (u_lo * r.series[0] + u2 * middle);
}

// x = (delta + delta_lo) ln w + S(1 / w^2) as hi + lo, hi a multiple of 2^-40 and |lo| < 1, for
// w = w.hi + w.lo, 2 <= w.hi < 2^64 and |w.lo| <= ulp(w.hi) / 2:
//   ln w = k ln 2 - ln c + f_hi + (f_lo + w.lo / w.hi + (ln(1 + f) - f)),
// where delta (k ln 2 - ln c) is exact from make_ratio's dd tables (the product with the rest,
// within 0.16, is within 2^-56), and delta_lo ln w comes from delta_lo / delta times it.
template <class V>
KAVO_SPECIAL_INLINE DD<V> exponent(const Ratio& r, DD<V> w) noexcept {
  const Bits<V> wb = bits(w.hi);
  // w.hi = 2^k m: k from the exponent field (at least 1024 for w.hi >= 2), the table entry from
  // the top 7 fraction bits.
  const V k = from_bits<V>((wb >> 52) + round_shift_bits) - (round_shift + 1023);
  const Bits<V> i = (wb >> (52 - log_bits)) & ((1u << log_bits) - 1);
  const Bits<V> mb = (wb & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
  const V m = from_bits<V>(mb), m_hi = from_bits<V>(mb & ~0x7ffull);
  const V c = lookup(log_table.c, i);
  // f = m c - 1 = f_hi + f_lo: m_hi c is exact (42 + 11 bits) and within 2^-7 of 1 (Sterbenz).
  const V f_hi = m_hi * c - 1.0, f_lo = (m - m_hi) * c;
  const V f = f_hi + f_lo;
  // 1 / w^2 = u (1 - 2 w.lo / w.hi), u within 1 ulp.
  const V u = 1.0 / (w.hi * w.hi);
  const V ratio_lo = w.lo * (w.hi * u);
  const V f2 = f * f;
  const V rest_ln = (f_lo + ratio_lo) + f2 * estrin<log1p_count>(f, f2, log1p_coefficients);
  const auto delta_log = lookup_pair(r.delta_log, i);
  const V hi = k * r.delta_ln2_hi + delta_log.first;
  const V small = (k * r.delta_ln2_lo + delta_log.second) + r.delta_lo_ratio * hi;
  const V lo = (series(r, u, -2.0 * (u * ratio_lo), w.hi) + r.delta * (f_hi + rest_ln)) + small;
  return {hi, lo};
}

// R(z; a, b) in every lane.
template <class V>
KAVO_SPECIAL_INLINE V evaluate(const Ratio& r, V z) noexcept {
  // w = z + n + c: with n = 0 in every lane, two_sum(z, 0) = (z, +0) and +0 + center_lo =
  // center_lo (never -0), so both ways give the same bits.
  // In the domain z + c > -1/2, so n <= w0 + 3/2: larger n are cut to that, so that no z (not
  // even -inf) makes the recurrence endless.
  const V below = r.w0 - (z + r.center);
  const bool some_below = any(below > 0.0);
  V n = splat<V>(0.0);
  DD<V> w;
  if (some_below) {
    const double most = r.w0 + 1.0;
    const V steps = floor_nonnegative(select(below < most, below, splat<V>(most))) + 1.0;
    n = select(below > 0.0, steps, n);
    const DD<V> zn = two_sum(z, n);
    w = two_sum(zn.hi, splat<V>(r.center));
    w.lo = w.lo + (zn.lo + r.center_lo);
  } else {
    w = two_sum(z, splat<V>(r.center));
    w.lo = w.lo + r.center_lo;
  }
  const Exponential<V> e = exponential(exponent(r, w));
  V value;
  if (some_below) {
    // p e with one rounding; a lane with n = 0 has p = 1 + 0 exactly, which gives e.hi + e.lo.
    const DD<V> p = recurrence(r, z, n, largest(n));
    const DD<V> pe = two_product(p.hi, e.e.hi);
    value = pe.hi + (pe.lo + (p.hi * e.e.lo + p.lo * e.e.hi));
  } else {
    value = e.e.hi + e.e.lo;
  }
  return value * e.scale_1 * e.scale_2;
}

}  // namespace
}  // namespace kavo::special::detail

#endif  // KAVO_SPECIAL_EVALUATE_H
