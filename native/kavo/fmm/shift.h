// The maps between the expansions of a chunk and of its halves, and the asymptotic series of
// Lambda, as constants and templates with internal linkage (each file that includes this has its
// own copy; see steps.h for why).
//
// Shift: the points of half l (0 or 1) of a chunk are the half's own points mapped by
// X -> (X + 2l - 1) / 2, so T_k((X + 2l - 1) / 2) = sum_{j <= k} B_l[k][j] T_j(X). Row k of B_0 holds
// the Chebyshev coefficients of T_k(t/2 - 1/2): beta_0 = 1, beta_1 = (-1/2, 1/2),
// beta_(k+1) = (t - 1) beta_k - beta_(k-1), where t T_0 = T_1 and t T_j = (T_(j-1) + T_(j+1)) / 2.
// B_1[k][j] = (-1)^(k-j) B_0[k][j]. For 18 terms every entry is a dyadic rational with at most 17
// bits below the point, so every step here is exact.
#ifndef KAVO_FMM_SHIFT_H
#define KAVO_FMM_SHIFT_H

#include "kavo/fmm/steps.h"

namespace kavo::fmm::detail {
namespace {

struct ShiftTables {
  double b[2][terms][terms];            // b[l][k][j] = B_l[k][j]
  double up[terms][padded_terms];       // up[j][k] = B_0[k][j]: one vector of rows k per column j
  double down[2][terms][padded_terms];  // down[l][k][j] = B_l[k][j]: one vector of columns j per row k
};

constexpr ShiftTables make_shift_tables() noexcept {
  ShiftTables t{};
  double beta[terms][terms + 1] = {};
  beta[0][0] = 1.0;
  beta[1][0] = -0.5;
  beta[1][1] = 0.5;
  for (unsigned k = 1; k + 1 < terms; ++k) {
    double times_t[terms + 1] = {};
    for (unsigned j = 0; j <= k; ++j) {
      if (j == 0) {
        times_t[1] += beta[k][0];
      } else {
        times_t[j - 1] += beta[k][j] / 2;
        times_t[j + 1] += beta[k][j] / 2;
      }
    }
    for (unsigned j = 0; j <= k + 1; ++j) beta[k + 1][j] = times_t[j] - beta[k][j] - beta[k - 1][j];
  }
  for (unsigned k = 0; k < terms; ++k)
    for (unsigned j = 0; j <= k; ++j) {
      const double b0 = beta[k][j];
      const double b1 = (k - j) % 2 == 0 ? b0 : -b0;
      t.b[0][k][j] = b0;
      t.b[1][k][j] = b1;
      t.up[j][k] = b0;
      t.down[0][k][j] = b0;
      t.down[1][k][j] = b1;
    }
  return t;
}

constexpr ShiftTables shift = make_shift_tables();

// Lambda(z) = Gamma(z + 1/2) / Gamma(z + 1) = tau(u) / sqrt(u), u = z + 1/4, with
// tau(u) = 1 - 1/(64 u^2) + 21/(8192 u^4) - 671/(524288 u^6) + 180323/(134217728 u^8)
//          - 20898423/(8589934592 u^10) + 7426362705/(1099511627776 u^12);
// the truncation error is below 2e-18 relative for z >= 14. tau_of takes y ~ 1/u (an error of a
// few ulp in y moves tau by 1e-4 of that), by Horner in y^2. T is double or a vector of doubles.
template <class T>
inline T tau_of(T y) noexcept {
  constexpr double c1 = -1.0 / 64.0;
  constexpr double c2 = 21.0 / 8192.0;
  constexpr double c3 = -671.0 / 524288.0;
  constexpr double c4 = 180323.0 / 134217728.0;
  constexpr double c5 = -20898423.0 / 8589934592.0;
  constexpr double c6 = 7426362705.0 / 1099511627776.0;
  const T y2 = y * y;
  T tau = c6 * y2 + c5;
  tau = tau * y2 + c4;
  tau = tau * y2 + c3;
  tau = tau * y2 + c2;
  tau = tau * y2 + c1;
  return tau * y2 + 1.0;
}

// Lambda(z) = tau * r with r = 1 / sqrt(u) and y = r^2; `root` takes square roots lane by lane.
template <class T, class Root>
inline T lambda_series(T z, Root root) noexcept {
  const T r = 1.0 / root(z + 0.25);
  return tau_of(r * r) * r;
}

// Lambda(z - 1/2) / (2z + 1), with one division: q = 1 / (sqrt(u) (2z + 1)), u = z - 1/4, gives
// r = q (2z + 1) and the value tau * q.
template <class T, class Root>
inline T lambda_half_over(T z, Root root) noexcept {
  const T scale = 2.0 * z + 1.0;
  const T q = 1.0 / (root(z - 0.25) * scale);
  const T r = q * scale;
  return tau_of(r * r) * q;
}

}  // namespace
}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_SHIFT_H
