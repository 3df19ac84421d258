// What the tests of the family conversions measure against: the exact chain of each conversion,
// its one-parameter matrices in Pochhammer form with tables made in binary128 by exact rational
// recurrences (no Gamma function), applied in long double; the polynomials themselves by their
// three-term recurrences; inputs and the normwise error.
//
// The matrices (m <= n; entry (0, 0) = 1):
//   C^(l) -> C^(u) (DLMF 18.18.16), n - m even, k = (n - m) / 2, s = (n + m) / 2:
//     (m + u) (l - u)_k / k! (l)_s / (u)_{s+1};  to T: eps_m (l)_k (l)_s / (k! s!);
//     from T: (n / 2) (m + u) (-u)_k (s - 1)! / (k! (u)_{s+1});
//   P^(a,b) -> P^(g,b): (2m + c) (m + b + 1)_{n-m} (n + a + b + 1)_m (a - g)_{n-m} / ((m + c)_{n+1} (n - m)!),
//     c = g + b + 1, as row(m) col(n) g(n - m) h(n + m) with the factors that vanish at a + b + 1 = 0
//     or c = 0 cancelled: row(m) = (2m + c) (c + 1)_{m-1} / (b + 1)_m, col(n) = (b + 1)_n / (a + b + 2)_{n-1},
//     h(s) = (a + b + 2)_{s-1} / (c + 1)_s, g(d) = (a - g)_d / d!;
//   P^(a,b) -> P^(a,d): (-1)^(n-m) times the above for (b, a, d) (DLMF 18.6.1).
// The chain, the library's route through exact matrices (a route that raises and then lowers a
// parameter by much would lose more in its cancellation than the library does): symmetric to
// symmetric in one ultraspherical matrix; Jacobi to Jacobi alpha then beta (beta first where both
// are lowered and beta ends the lower); between a symmetric basis and P^(a,b) through P^(v,v),
// v the smaller of a and b for a target, the larger for a source.
#ifndef KAVO_TESTS_FAMILIES_REFERENCE_H
#define KAVO_TESTS_FAMILIES_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavo/families/families.h"

namespace kavo::families::test {

using Quad = __float128;
using Real = long double;

inline constexpr Real pi = 3.141592653589793238462643383279502884L;
inline constexpr double eps = 0x1p-52;

// (a)_k / (b)_k times `start`, k < count.
inline std::vector<Quad> pochhammer(Quad a, Quad b, std::size_t count, Quad start = 1) {
  std::vector<Quad> v(count);
  Quad x = start;
  for (std::size_t k = 0; k < count; ++k) {
    v[k] = x;
    x = x * (a + k) / (b + k);
  }
  return v;
}

inline std::vector<Real> rounded(const std::vector<Quad>& v) { return std::vector<Real>(v.begin(), v.end()); }

// A one-parameter conversion: entry(m, n) = row[m] col[n] g[(n - m) / stride] h[(n + m) / stride].
struct Matrix {
  std::size_t n = 0;
  unsigned stride = 1;
  std::vector<Real> row, col, g, h;
  Real entry(std::size_t m, std::size_t j) const {
    if (m > j || (j - m) % stride != 0) return 0;
    if (j == 0) return 1;
    return row[m] * col[j] * g[(j - m) / stride] * h[(j + m) / stride];
  }
};

// C^(l) -> C^(u), 0 standing for T.
inline Matrix ultraspherical(Quad l, Quad u, std::size_t n) {
  Matrix a;
  a.n = n;
  a.stride = 2;
  std::vector<Quad> row(n), col(n, 1), h(n);
  for (std::size_t m = 0; m < n; ++m) row[m] = u == 0 ? (m == 0 ? 1 : 2) : m + u;
  std::vector<Quad> g;
  if (u == 0) {
    g = pochhammer(l, 1, n);
    h = pochhammer(l, 1, n);
  } else if (l == 0) {
    for (std::size_t j = 0; j < n; ++j) col[j] = Quad(j) / 2;
    g = pochhammer(-u, 1, n);
    if (n > 1) {
      const std::vector<Quad> rest = pochhammer(1, u + 2, n - 1, 1 / (u * (u + 1)));
      std::copy(rest.begin(), rest.end(), h.begin() + 1);
    }
  } else {
    g = pochhammer(l - u, 1, n);
    h = pochhammer(l, u + 1, n, 1 / u);
  }
  a.row = rounded(row);
  a.col = rounded(col);
  a.g = rounded(g);
  a.h = rounded(h);
  return a;
}

// P^(a,b) -> P^(g,b).
inline Matrix jacobi_alpha(Quad a, Quad b, Quad g, std::size_t n) {
  Matrix m;
  m.n = n;
  const Quad c = g + b + 1;
  std::vector<Quad> row(n, 1), col(n, 1), h(2 * n + 1, 0);
  const std::vector<Quad> c1 = pochhammer(c + 1, b + 1, n + 1, 1);                       // (c + 1)_k / (b + 1)_k
  for (std::size_t i = 1; i < n; ++i) row[i] = (2 * Quad(i) + c) * c1[i - 1] / (b + i);  // / (b + 1)_i
  const std::vector<Quad> k1 = pochhammer(b + 1, a + b + 2, n + 1, 1);
  for (std::size_t j = 1; j < n; ++j) col[j] = k1[j - 1] * (b + j);
  const std::vector<Quad> h1 = pochhammer(a + b + 2, c + 1, 2 * n + 1, 1);
  for (std::size_t s = 1; s <= 2 * n; ++s) h[s] = h1[s - 1] / (c + s);
  m.row = rounded(row);
  m.col = rounded(col);
  m.g = rounded(pochhammer(a - g, 1, n));
  m.h = rounded(h);
  return m;
}

// P^(a,b) -> P^(a,d).
inline Matrix jacobi_beta(Quad a, Quad b, Quad d, std::size_t n) {
  Matrix m = jacobi_alpha(b, a, d, n);
  for (std::size_t i = 1; i < n; i += 2) {
    m.row[i] = -m.row[i];
    m.col[i] = -m.col[i];
  }
  return m;
}

// t_n(l): C_n^(l) = t_n P_n^(l - 1/2, l - 1/2), C^(0) standing for T.
inline std::vector<Real> jacobi_scaling(Quad l, std::size_t n) {
  return rounded(l == 0 ? pochhammer(1, Quad(0.5), n) : pochhammer(2 * l, l + Quad(0.5), n));
}

// h_n of a basis in its standard normalisation.
inline std::vector<Real> norms(const Basis& basis, std::size_t n) {
  std::vector<Real> h(n);
  for (std::size_t j = 0; j < n; ++j) {
    switch (basis.family) {
      case Family::chebyshev: h[j] = j == 0 ? pi : pi / 2; break;
      case Family::chebyshev_u: h[j] = pi / 2; break;
      case Family::legendre: h[j] = 2 / Real(2 * j + 1); break;
      default: break;
    }
  }
  if (basis.family == Family::ultraspherical) {
    // h_n = 2^(1 - 2l) pi Gamma(2l) / Gamma(l)^2 (2l)_n / ((n + l) n!).
    const Real l = basis.alpha, gl = std::tgamma(l);
    const Real constant = std::pow(2.0L, 1 - 2 * l) * pi * std::tgamma(2 * l) / (gl * gl);
    const std::vector<Quad> p = pochhammer(2 * Quad(basis.alpha), 1, n);
    for (std::size_t j = 0; j < n; ++j) h[j] = constant * static_cast<Real>(p[j]) / (Real(j) + l);
  } else if (basis.family == Family::jacobi) {
    // h_0 2^(a+b+1) B(a + 1, b + 1); h_n = h_0 (a + 1)_n (b + 1)_n / ((2n + a + b + 1) (a + b + 2)_{n-1} n!).
    const Quad a = basis.alpha, b = basis.beta;
    const Real h0 = std::pow(2.0L, Real(basis.alpha + basis.beta + 1)) * std::tgamma(Real(basis.alpha) + 1) *
                    std::tgamma(Real(basis.beta) + 1) / std::tgamma(Real(basis.alpha) + Real(basis.beta) + 2);
    Quad ratio = 1;  // (a + 1)_n (b + 1)_n / ((a + b + 2)_{n-1} n!)
    for (std::size_t j = 0; j < n; ++j) {
      h[j] = j == 0 ? h0 : h0 * static_cast<Real>(ratio / (2 * Quad(j) + a + b + 1));
      ratio = ratio * (a + 1 + j) * (b + 1 + j) / (Quad(j) + 1);
      if (j > 0) ratio = ratio / (a + b + 1 + j);
    }
  }
  return h;
}

// One link of the chain: a diagonal or a matrix.
struct Link {
  bool diagonal = false;
  std::vector<Real> d;
  Matrix m;
};

inline Link diagonal_link(std::vector<Real> d) { return Link{true, std::move(d), {}}; }
inline Link matrix_link(Matrix m) { return Link{false, {}, std::move(m)}; }

inline bool symmetric(const Basis& b) { return b.family != Family::jacobi || b.alpha == b.beta; }
inline Quad lambda_of(const Basis& b) {
  switch (b.family) {
    case Family::chebyshev: return 0;
    case Family::chebyshev_u: return 1;
    case Family::legendre: return Quad(0.5);
    case Family::ultraspherical: return b.alpha;
    case Family::jacobi: return Quad(b.alpha) + Quad(0.5);
  }
  return 0;
}

// Whether the conversion lowers both parameters of a Jacobi basis (to another): the library then
// changes first the parameter that ends the lower.
inline bool lowers_both(const Conversion& c) {
  const Basis& s = c.source;
  const Basis& t = c.target;
  return !symmetric(s) && !symmetric(t) && s.alpha > t.alpha && s.beta > t.beta;
}

// Whether the conversion changes both parameters of a Jacobi basis (to another): two full
// triangles in sequence. Their error goes with the product of the two steps' absolute values,
// which can pass |A| by far where the intermediate values cancel (where both parameters are
// lowered, as n^(the smaller lowering)).
inline bool two_jacobi_steps(const Conversion& c) {
  const Basis& s = c.source;
  const Basis& t = c.target;
  return !symmetric(s) && !symmetric(t) && s.alpha != t.alpha && s.beta != t.beta;
}

// The exact chain of the conversion (without the transpose).
inline std::vector<Link> exact_chain(const Conversion& c, std::size_t n) {
  std::vector<Link> links;
  const Basis& s = c.source;
  const Basis& t = c.target;
  const auto inverse = [](std::vector<Real> v) {
    for (Real& x : v) x = 1 / x;
    return v;
  };
  const auto root = [](std::vector<Real> v) {
    for (Real& x : v) x = std::sqrt(x);
    return v;
  };
  if (s.orthonormal) links.push_back(diagonal_link(inverse(root(norms(s, n)))));
  if (s.family == Family::jacobi && symmetric(s))
    links.push_back(diagonal_link(inverse(jacobi_scaling(lambda_of(s), n))));
  if (symmetric(s) && symmetric(t)) {
    if (lambda_of(s) != lambda_of(t)) links.push_back(matrix_link(ultraspherical(lambda_of(s), lambda_of(t), n)));
  } else if (symmetric(s)) {
    const Quad v = std::min(t.alpha, t.beta);
    if (lambda_of(s) != v + Quad(0.5)) links.push_back(matrix_link(ultraspherical(lambda_of(s), v + Quad(0.5), n)));
    links.push_back(diagonal_link(jacobi_scaling(v + Quad(0.5), n)));
    if (v == t.beta) links.push_back(matrix_link(jacobi_alpha(v, v, t.alpha, n)));
    else links.push_back(matrix_link(jacobi_beta(v, v, t.beta, n)));
  } else if (symmetric(t)) {
    const Quad v = std::max(s.alpha, s.beta);
    if (v == s.alpha) links.push_back(matrix_link(jacobi_beta(s.alpha, s.beta, v, n)));
    else links.push_back(matrix_link(jacobi_alpha(s.alpha, s.beta, v, n)));
    links.push_back(diagonal_link(inverse(jacobi_scaling(v + Quad(0.5), n))));
    if (v + Quad(0.5) != lambda_of(t)) links.push_back(matrix_link(ultraspherical(v + Quad(0.5), lambda_of(t), n)));
  } else if (lowers_both(c) && t.beta < t.alpha) {
    links.push_back(matrix_link(jacobi_beta(s.alpha, s.beta, t.beta, n)));
    links.push_back(matrix_link(jacobi_alpha(s.alpha, t.beta, t.alpha, n)));
  } else {
    if (s.alpha != t.alpha) links.push_back(matrix_link(jacobi_alpha(s.alpha, s.beta, t.alpha, n)));
    if (s.beta != t.beta) links.push_back(matrix_link(jacobi_beta(t.alpha, s.beta, t.beta, n)));
  }
  if (t.family == Family::jacobi && symmetric(t)) links.push_back(diagonal_link(jacobi_scaling(lambda_of(t), n)));
  if (t.orthonormal) links.push_back(diagonal_link(root(norms(t, n))));
  return links;
}

// y = M x (or M^T x) for several vectors at once, and beside each y the same product with the
// absolute values |M| |x| (in `absolute`, when given).
inline void multiply(const Matrix& a, bool transpose, std::vector<std::vector<Real>>& xs,
                     std::vector<std::vector<Real>>* absolute) {
  const std::size_t n = a.n, count = xs.size();
  std::vector<std::vector<Real>> ys(count, std::vector<Real>(n, 0)), zs;
  if (absolute != nullptr) zs.assign(count, std::vector<Real>(n, 0));
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t j = m; j < n; j += a.stride) {
      const Real e = a.entry(m, j);
      const std::size_t to = transpose ? j : m, from = transpose ? m : j;
      for (std::size_t v = 0; v < count; ++v) {
        ys[v][to] += e * xs[v][from];
        if (absolute != nullptr) zs[v][to] += std::fabs(e) * (*absolute)[v][from];
      }
    }
  }
  xs.swap(ys);
  if (absolute != nullptr) absolute->swap(zs);
}

// The chain applied to the vectors (transposed when the conversion says so); with `absolute`, also
// the chain of absolute values applied to |x| (|A| |x| for a chain of one matrix, an upper bound
// of it for more).
inline std::vector<std::vector<Real>> exact_products(const Conversion& c,
                                                     const std::vector<std::vector<double>>& inputs,
                                                     std::vector<std::vector<Real>>* absolute = nullptr) {
  const std::size_t n = inputs.empty() ? 0 : inputs[0].size();
  std::vector<Link> links = exact_chain(c, n);
  if (c.transpose) std::reverse(links.begin(), links.end());
  std::vector<std::vector<Real>> xs;
  if (absolute != nullptr) absolute->clear();
  for (const std::vector<double>& x : inputs) {
    xs.emplace_back(x.begin(), x.end());
    if (absolute != nullptr) {
      absolute->emplace_back(x.begin(), x.end());
      for (Real& v : absolute->back()) v = std::fabs(v);
    }
  }
  for (const Link& l : links) {
    if (l.diagonal) {
      for (std::size_t v = 0; v < xs.size(); ++v)
        for (std::size_t i = 0; i < n; ++i) {
          xs[v][i] *= l.d[i];
          if (absolute != nullptr) (*absolute)[v][i] *= std::fabs(l.d[i]);
        }
    } else {
      multiply(l.m, c.transpose, xs, absolute);
    }
  }
  return xs;
}

// The whole matrix A (or A^T), for small n: column j is the chain applied to e_j.
inline std::vector<std::vector<Real>> exact_matrix(const Conversion& c, std::size_t n) {
  std::vector<std::vector<double>> units(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) units[j][j] = 1;
  return exact_products(c, units);  // columns
}

// max |y - y*| / max |y*|.
inline double normwise_error(const std::vector<double>& y, const std::vector<Real>& exact) {
  Real largest = 0, error = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    largest = std::max(largest, std::fabs(exact[i]));
    error = std::max(error, std::fabs(static_cast<Real>(y[i]) - exact[i]));
  }
  return static_cast<double>(largest == 0 ? error : error / largest);
}

inline Real largest_of(const std::vector<Real>& v) {
  Real m = 0;
  for (Real x : v) m = std::max(m, std::fabs(x));
  return m;
}

enum class Inputs { uniform, decaying };
inline const char* name_of(Inputs kind) { return kind == Inputs::uniform ? "uniform[-1,1)" : "decaying"; }

// Uniform in [-1, 1), or that times (j + 1)^(-1/2).
inline std::vector<double> make_input(Inputs kind, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = uniform(rng);
    if (kind == Inputs::decaying) x[j] /= std::sqrt(static_cast<double>(j + 1));
  }
  return x;
}

inline std::string name_of(const Basis& b) {
  char text[80];
  const char* suffix = b.orthonormal ? "~" : "";
  switch (b.family) {
    case Family::chebyshev: return std::string("T") + suffix;
    case Family::chebyshev_u: return std::string("U") + suffix;
    case Family::legendre: return std::string("P") + suffix;
    case Family::ultraspherical: std::snprintf(text, sizeof text, "C(%g)%s", b.alpha, suffix); return text;
    case Family::jacobi: std::snprintf(text, sizeof text, "J(%g,%g)%s", b.alpha, b.beta, suffix); return text;
  }
  return "?";
}

inline std::string name_of(const Conversion& c) {
  return name_of(c.source) + " -> " + name_of(c.target) + (c.transpose ? " transposed" : "");
}

inline std::vector<double> run(const Conversion& c, Method method, const std::vector<double>& x,
                               const fmm::ParallelFor& parallel = {}) {
  const std::uint32_t n = static_cast<std::uint32_t>(x.size());
  std::vector<double> y(n, std::nan(""));
  const auto plan = plan_for(c, n, method);
  EXPECT_NE(plan, nullptr);
  if (plan != nullptr) {
    const fmm::BatchLayout layout{static_cast<std::ptrdiff_t>(n), 1};
    EXPECT_EQ(apply(*plan, 1, x.data(), layout, y.data(), layout, parallel), Outcome::done);
  }
  return y;
}

inline const Basis chebyshev{Family::chebyshev};
inline const Basis chebyshev_u{Family::chebyshev_u};
inline const Basis legendre{Family::legendre};
inline Basis gegenbauer(double l) { return Basis{Family::ultraspherical, l, 0, false}; }
inline Basis jacobi(double a, double b) { return Basis{Family::jacobi, a, b, false}; }
inline Basis orthonormal(Basis b) {
  b.orthonormal = true;
  return b;
}

}  // namespace kavo::families::test

#endif  // KAVO_TESTS_FAMILIES_REFERENCE_H
