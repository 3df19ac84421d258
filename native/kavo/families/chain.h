// A conversion as a chain of stages, each y = out . Core (in . x), before its tables are made for
// a method. Internal to kavo_families.
//
// Cores (entry (m, n), m <= n, of stride 2 only where n - m is even):
//   scale  the identity (out alone);
//   band   g(k) h(s) for k <= width: an integer raise, width + 1 entries per column;
//   sums   a constant (folded into out): running sums, a lowering by exactly 1;
//   dense  g(k) h(s) for every k: the product form of the multipole method.
// With stride 2, k = (n - m) / 2 and s = (n + m) / 2 (ultraspherical); with stride 1, k = n - m and
// s = n + m (Jacobi, a full triangle).
//
// The stages of one parameter change (ultraspherical lambda -> mu, DLMF 18.18.16; Jacobi
// alpha -> gamma with beta fixed, Askey 1975, and beta -> delta through P^(a,b)(-x) =
// (-1)^n P^(b,a)(x), DLMF 18.6.1), with the signs (-1)^m and (-1)^n in out and in:
//   ultraspherical, lambda, mu != 0:  out = m + mu, g = (lambda - mu)_k / k!,
//                                     h = (lambda)_s / (mu)_{s+1};
//   target T (mu = 0):                out = eps_m (1, then 2), g = (lambda)_k / k!, h = (lambda)_s / s!;
//   source T (lambda = 0):            out = m + mu, in = n / 2, g = (-mu)_k / k!,
//                                     h = (s - 1)! / (mu)_{s+1}, entry (0, 0) = 1 apart;
//   Jacobi alpha -> gamma:            out = (2m + gamma + beta + 1) R(m; gamma + beta + 1, beta + 1)
//                                     (Gamma(gamma + beta + 2) / Gamma(beta + 1) at m = 0),
//                                     in = R(n; beta + 1, alpha + beta + 1), g = (alpha - gamma)_k / k!,
//                                     h = R(s; alpha + beta + 1, gamma + beta + 2), entry (0, 0) = 1
//                                     apart when alpha + beta + 1 = 0.
//
// A change by delta = (source - target parameter) becomes: nothing (0); a band (delta a negative
// integer); delta running sums (a positive integer); one dense stage (0 < delta <= 6 or -1 < delta
// < 0); past 6, equal dense lowerings of at most 6 each (one dense lowering of more than about 6
// loses accuracy in the far field of the multipole method, and running sums of one each cancel
// much); a raise past 1, the band of its integer part and then the dense raise by the fraction.
#ifndef KAVO_FAMILIES_CHAIN_H
#define KAVO_FAMILIES_CHAIN_H

#include <cstdint>
#include <vector>

#include "kavo/families/families.h"
#include "kavo/families/gamma_ratio.h"

namespace kavo::families::detail {

enum class Kind : unsigned char { scale, band, sums, dense };

// The largest lowering one dense stage takes.
inline constexpr Real dense_lowering_limit = 6;

struct Stage {
  Kind kind = Kind::scale;
  unsigned stride = 1;
  bool transposed = false;    // y = out . Core^T (in . x)
  std::vector<Real> in, out;  // empty: all ones
  Factor g, h;
  int width = 0;  // band
  // Entry (0, 0) of the whole stage, kept apart from the core: column 0 holds nothing else, so
  // (in . x)_0 counts as 0 and y_0 += corner_value x_0 (transposed: y_0 = corner_value x_0).
  bool corner = false;
  Real corner_value = 1;
};

// The chain of `conversion` for n coefficients, transposed if asked, its diagonal scalings fused
// into the neighbouring stages (a chain of scalings alone is one scale stage).
std::vector<Stage> chain_of(const Conversion& conversion, std::uint32_t n);

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_CHAIN_H
