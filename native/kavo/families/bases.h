// The bases as the conversions see them: each is ultraspherical C^(lambda) (lambda = 0 standing
// for Chebyshev T) or Jacobi P^(alpha, beta) up to a diagonal scaling of its coefficients, and
// its norms h_n for the orthonormal versions. Internal to kavo_families.
//
// Standard normalisations (DLMF 18.3); with t_n the scaling p_n = t_n P_n^(alpha_p, beta_p)
// (DLMF 18.7.1, 18.7.3, 18.7.4, 18.7.9): C^(lambda): t_n = (2 lambda)_n / (lambda + 1/2)_n with
// alpha_p = beta_p = lambda - 1/2; T: t_n = n! / (1/2)_n; U = C^(1); P = C^(1/2) = P^(0,0).
//
// Norms h_n = int w p_n^2 (DLMF Table 18.3.1), from Gamma ratios only:
//   P^(a,b): 2^(a+b+1) / (2n + a + b + 1) R(n; a + 1, 1) R(n; b + 1, a + b + 1), and at n = 0
//            2^(a+b+1) Gamma(a + 1) Gamma(b + 1) / Gamma(a + b + 2) (finite also when a + b + 1 = 0);
//   C^(l):   2^(1 - 2l) pi / ((n + l) Gamma(l)^2) R(n; 2l, 1);
//   T: pi, then pi / 2;  U: pi / 2;  P: 2 / (2n + 1).
// The orthonormal coefficients are sqrt(h_n) times the standard ones.
#ifndef KAVO_FAMILIES_BASES_H
#define KAVO_FAMILIES_BASES_H

#include <cstddef>
#include <vector>

#include "kavo/families/families.h"
#include "kavo/families/gamma_ratio.h"

namespace kavo::families::detail {

// A basis as an internal family and the factor its coefficients take to it: with p_n the basis
// and q_n the internal polynomial, p_n = scale_n q_n, so a coefficient a_n of p_n is a_n scale_n
// of q_n.
struct Internal {
  bool symmetric = true;  // C^(lambda) (T when lambda = 0); otherwise P^(alpha, beta)
  Real lambda = 0;
  Real alpha = 0, beta = 0;
  bool scaled = false;  // P^(a,a) taken as C^(a + 1/2): scale_n = 1 / t_n(a + 1/2)
};

Internal internal_of(const Basis& basis) noexcept;

// t_n(lambda) for n < count: C_n^(lambda) = t_n P_n^(lambda - 1/2, lambda - 1/2), with
// C^(0) standing for T (t_n = n! / (1/2)_n).
std::vector<Real> jacobi_scaling(Real lambda, std::size_t count);

// scale_n of internal_of(basis) for n < count (all 1 unless `scaled`).
std::vector<Real> internal_scaling(const Basis& basis, std::size_t count);

// sqrt(h_n) of the basis in its standard normalisation, n < count.
std::vector<Real> sqrt_norms(const Basis& basis, std::size_t count);

}  // namespace kavo::families::detail

#endif  // KAVO_FAMILIES_BASES_H
