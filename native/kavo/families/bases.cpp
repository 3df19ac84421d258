// The bases' internal families, scalings and norms (bases.h).
#include "kavo/families/bases.h"

#include <cmath>

namespace kavo::families::detail {
namespace {

// Turns a basis into the ultraspherical or Jacobi family that stands for it and tabulates the
// diagonal factors that lead there. internal_scaling() takes its lambda from internal_of(), so
// family and factors agree, while sqrt_norms() works on the basis as given. Only valid() checks
// parameters; the other functions compute with whatever they get.
constexpr Real pi = 3.141592653589793238462643383279502884L;

bool finite_above(double x, double bound) noexcept { return std::isfinite(x) && x > bound; }

}  // namespace

}  // namespace kavo::families::detail

namespace kavo::families {

bool valid(const Basis& basis) noexcept {
  using detail::finite_above;
  switch (basis.family) {
    case Family::chebyshev:
    case Family::chebyshev_u:
    case Family::legendre: return true;
    // Zero is refused because lambda = 0 stands for Chebyshev T inside, and the norm divides by
    // Gamma(alpha)^2.
    case Family::ultraspherical: return finite_above(basis.alpha, -0.5) && basis.alpha != 0;
    case Family::jacobi: return finite_above(basis.alpha, -1) && finite_above(basis.beta, -1);
  }
  return false;
}

}  // namespace kavo::families

namespace kavo::families::detail {

Internal internal_of(const Basis& basis) noexcept {
  Internal in;
  switch (basis.family) {
    case Family::chebyshev: in.lambda = 0; break;
    case Family::chebyshev_u: in.lambda = 1; break;
    case Family::legendre: in.lambda = 0.5L; break;
    case Family::ultraspherical: in.lambda = basis.alpha; break;
    case Family::jacobi:
      // Only exactly equal parameters become symmetric: alpha = beta = 0.5 gives lambda = 1,
      // scaled.
      if (basis.alpha == basis.beta) {
        in.lambda = Real{basis.alpha} + 0.5L;
        in.scaled = true;
      } else {
        in.symmetric = false;
      }
      break;
  }
  in.alpha = basis.family == Family::jacobi ? basis.alpha : in.lambda - 0.5L;
  in.beta = basis.family == Family::jacobi ? basis.beta : in.lambda - 0.5L;
  return in;
}

std::vector<Real> jacobi_scaling(Real lambda, std::size_t count) {
  std::vector<Real> t(count);
  // At lambda = 0, (2 lambda)_n vanishes from n = 1 on and its reciprocal would be infinite, so T
  // has its own ratio.
  const Factor f = lambda == 0 ? pochhammer(1, 0.5L) : pochhammer(2 * lambda, lambda + 0.5L);
  factor_table(f, 0, 1, count, t.data());
  return t;
}

std::vector<Real> internal_scaling(const Basis& basis, std::size_t count) {
  const Internal in = internal_of(basis);
  if (!in.scaled) return std::vector<Real>(count, 1);
  std::vector<Real> t = jacobi_scaling(in.lambda, count);
  // For lambda = 1, t_1 = 2 / 1.5 = 4/3, so the factor is 3/4.
  for (Real& v : t) v = 1 / v;
  return t;
}

std::vector<Real> sqrt_norms(const Basis& basis, std::size_t count) {
  std::vector<Real> h(count);
  switch (basis.family) {
    case Family::chebyshev:
      for (std::size_t n = 0; n < count; ++n) h[n] = n == 0 ? pi : pi / 2;
      break;
    case Family::chebyshev_u:
      for (std::size_t n = 0; n < count; ++n) h[n] = pi / 2;
      break;
    case Family::legendre:
      for (std::size_t n = 0; n < count; ++n) h[n] = 2 / Real(2 * n + 1);
      break;
    case Family::ultraspherical: {
      const Real l = basis.alpha, g = std::tgamma(l);
      const Real constant = pi * std::pow(2.0L, 1 - 2 * l) / (g * g);
      factor_table(gamma_ratio(2 * l, 1), 0, 1, count, h.data());
      // For alpha in (-1/2, 0) both Gamma(2l) and l are negative at n = 0, so h[0] stays positive
      // for the root.
      for (std::size_t n = 0; n < count; ++n) h[n] *= constant / (Real(n) + l);
      break;
    }
    case Family::jacobi: {
      const Real a = basis.alpha, b = basis.beta, power = std::pow(2.0L, a + b + 1);
      // Must precede h[0] and count - 1, which would wrap around at zero.
      if (count == 0) break;
      h[0] = power * std::tgamma(a + 1) * std::tgamma(b + 1) / std::tgamma(a + b + 2);
      // Leaves the switch, not the function: h[0] still needs its square root.
      if (count == 1) break;
      std::vector<Real> other(count);
      factor_table(gamma_ratio(a + 1, 1), 1, 1, count - 1, h.data() + 1);
      factor_table(gamma_ratio(b + 1, a + b + 1), 1, 1, count - 1, other.data() + 1);
      for (std::size_t n = 1; n < count; ++n) h[n] *= other[n] * power / (2 * Real(n) + a + b + 1);
      break;
    }
  }
  for (Real& v : h) v = std::sqrt(v);
  return h;
}

}  // namespace kavo::families::detail
