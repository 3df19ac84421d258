// Gamma-function ratios R(z; a, b) = Gamma(z + a) / Gamma(z + b) at many real z for one (a, b),
// the factors of the family conversions' kernels. Plain C++: no interpreter, no libm in the loops.
//
// Method. With delta = a - b and w = z + (a + b - 1) / 2 (DLMF 5.11.8; the odd Bernoulli terms
// cancel since B_k(1 - x) = (-1)^k B_k(x)):
//   ln R = delta ln w + sum_(j >= 1) L_j(delta) w^(-2j),  L_j(delta) = -2 B_(2j+1)((1 + delta) / 2) / (2j (2j + 1)),
// summed to j = 16 once w >= w0 (w0 from delta: the first omitted term below 2^-60), and below w0
// by the upward recurrence R(z) = R(z + 1) (z + b) / (z + a), its product in double-double.
// delta ln w is carried in double-double, with the exact tail of a - b and of w, through a
// logarithm and an exponential of our own (tables, additions, multiplications, one division), so
// that the condition |delta| of the ratio in w, and ln w up to 36, cost no accuracy.
//
// Domain: finite a, b and z with z + min(a, b) > 0, z <= 2^52 and |a - b| <= 32. There the value
// is finite and normal wherever the true ratio is (it overflows to infinity and underflows
// gradually past the double range). Measured against binary128 over z in [0, 2^24] for a, b in
// (-1, 25] and |a - b| <= 12: within 1.5 ulp (of 2^-53, relative), root mean square 0.43 (correct
// rounding: 0.29); for |a - b| up to 32, within 2.5 ulp. Outside the domain the value is
// unspecified, but every call ends (NaN in gives NaN out).
//
// Bits: ratio and ratios give the same bits for the same z, on every instruction set (every step
// is one IEEE-754 operation, never fused), and depend on nothing but the Ratio and z.
//
// Speed (bench/special_bench.cpp, AMD EPYC Zen 3): ratios 4.9 ns per value with AVX2, 9.6 ns with
// SSE2; ratio 23 ns; the formula-level evaluation with std::pow, std::exp and std::log, 27 to 29 ns.
#ifndef KAVO_SPECIAL_SPECIAL_H
#define KAVO_SPECIAL_SPECIAL_H

#include <cstddef>

namespace kavo::special {

inline constexpr int series_terms = 16;     // J, the terms L_1 .. L_J of the series
inline constexpr int log_table_size = 128;  // the logarithm's table: 2^7 intervals of [1, 2)

// The constants of one ratio, made once by make_ratio and only read after.
struct Ratio {
  double a = 0.0, b = 0.0;
  double delta = 0.0, delta_lo = 0.0;    // a - b = delta + delta_lo exactly
  double delta_lo_ratio = 0.0;           // delta_lo / delta (0 for delta = 0)
  double center = 0.0, center_lo = 0.0;  // (a + b - 1) / 2 = center + center_lo (to 2^-106)
  double w0 = 0.0;                       // the series is summed at w >= w0
  double w1 = 0.0;                       // ... and its first 6 terms suffice at w >= w1
  double series[series_terms] = {};      // L_1(delta) .. L_J(delta)
  // delta ln 2 and delta (-ln c_i) for the logarithm's table entries c_i, each as hi + lo with hi
  // a multiple of 2^-40 (evaluate.h); delta_log[2 i] = hi, delta_log[2 i + 1] = lo.
  double delta_ln2_hi = 0.0, delta_ln2_lo = 0.0;
  double delta_log[2 * log_table_size] = {};
};

// The constants of R(.; a, b) for finite a and b.
Ratio make_ratio(double a, double b) noexcept;

// R(z; a, b).
double ratio(const Ratio& r, double z) noexcept;

// out[k] = ratio(r, z[k]) for k < count, in vectors of the target in force (kavo/target). `out`
// may be `z` itself; otherwise the two do not overlap.
void ratios(const Ratio& r, const double* z, double* out, std::size_t count) noexcept;

}  // namespace kavo::special

#endif  // KAVO_SPECIAL_SPECIAL_H
