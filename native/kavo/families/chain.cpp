// The chain of a conversion (chain.h): the stages of each parameter change, the diagonal
// scalings between the bases and the internal families, the transpose and the fusion.
#include "kavo/families/chain.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kavo/families/bases.h"

namespace kavo::families::detail {
namespace {

using Stages = std::vector<Stage>;

bool is_integer(Real x) noexcept { return x == std::floor(x); }

Stage scale_stage(std::vector<Real> factors) {
  Stage s;
  s.kind = Kind::scale;
  s.out = std::move(factors);
  return s;
}

// The kind of a single stage that changes a parameter by delta = source - target, and the factor
// its out takes: the constant kernel of running sums (delta == 1), folded into out; else 1.
Real set_kind(Stage& s, Real delta) {
  if (!is_integer(delta)) {
    s.kind = Kind::dense;
  } else if (delta < 0) {
    s.kind = Kind::band;
    s.width = static_cast<int>(-delta);
  } else {
    s.kind = Kind::sums;
    return s.g.first_value * s.h.first_value;
  }
  return 1;
}

// One ultraspherical stage lambda -> mu (0 standing for T).
Stage ultra_stage(Real lambda, Real mu, std::uint32_t n) {
  Stage s;
  s.stride = 2;
  if (mu == 0) {
    s.g = pochhammer(lambda, 1);
    s.h = pochhammer(lambda, 1);
  } else if (lambda == 0) {
    s.in.reserve(n);
    for (std::uint32_t j = 0; j < n; ++j) s.in.push_back(Real(j) / 2);
    s.g = pochhammer(-mu, 1);
    s.h = anchored(0, mu + 1, 1, 1 / (mu * (mu + 1)));
    s.corner = true;
  } else {
    s.g = pochhammer(lambda - mu, 1);
    s.h = pochhammer(lambda, mu + 1, 1 / mu);
  }
  // out_m = 2 - [m = 0] (T) or m + mu, times the constant of running sums, in one pass.
  const Real constant = set_kind(s, lambda - mu);
  s.out.reserve(n);
  for (std::uint32_t m = 0; m < n; ++m) {
    const Real v = mu == 0 ? Real(m == 0 ? 1 : 2) : m + mu;
    s.out.push_back(constant == 1 ? v : v * constant);
  }
  return s;
}

// One Jacobi stage alpha -> gamma with beta fixed.
Stage alpha_stage(Real alpha, Real beta, Real gamma, std::uint32_t n) {
  Stage s;
  s.stride = 1;
  const Real sum = alpha + beta + 1;
  s.g = pochhammer(alpha - gamma, 1);
  s.corner = sum == 0;
  s.h = gamma_ratio(sum, gamma + beta + 2, 1, s.corner ? 1 : 0);
  const Real constant = set_kind(s, alpha - gamma);
  s.out.resize(n);
  s.in.resize(n);
  if (n > 0) {
    s.out[0] = ratio(make_ratio(gamma + beta + 2, beta + 1), 0);
    factor_table(gamma_ratio(gamma + beta + 1, beta + 1), 1, 1, n - 1, s.out.data() + 1);
    for (std::uint32_t m = 1; m < n; ++m) {
      const Real v = s.out[m] * (2 * Real(m) + gamma + beta + 1);
      s.out[m] = constant == 1 ? v : v * constant;
    }
    if (constant != 1) s.out[0] *= constant;
  }
  factor_table(gamma_ratio(beta + 1, sum), 0, 1, n, s.in.data());
  return s;
}

// beta -> delta with alpha fixed: the alpha stage of the mirrored parameters, signed (-1)^(n-m).
Stage beta_stage(Real alpha, Real beta, Real delta, std::uint32_t n) {
  Stage s = alpha_stage(beta, alpha, delta, n);
  for (std::uint32_t j = 1; j < n; j += 2) {
    s.out[j] = -s.out[j];
    s.in[j] = -s.in[j];
  }
  return s;
}

// The stages of a change of one parameter from `from` to `to`: step(a, b) makes the single
// stage a -> b.
template <class Step>
void split(Real from, Real to, Stages& stages, Step step) {
  const Real delta = from - to;
  if (delta == 0) return;
  if (is_integer(delta) && delta < 0) {
    stages.push_back(step(from, to));
  } else if (is_integer(delta)) {
    for (Real j = 0; j < delta; ++j) stages.push_back(step(from - j, from - j - 1));
  } else if (delta > 0) {
    const Real pieces = std::ceil(delta / dense_lowering_limit);
    Real at = from;
    for (Real j = 1; j < pieces; ++j) {
      const Real next = from - delta * j / pieces;
      stages.push_back(step(at, next));
      at = next;
    }
    stages.push_back(step(at, to));
  } else {
    // The band first: its sums cancel (for C^(0.001) -> C^(3.5) the values fall by 1e8), and
    // what they cancel is then exact, not a dense product's rounding.
    const Real whole = std::floor(-delta);
    if (whole > 0) stages.push_back(step(from, from + whole));
    stages.push_back(step(from + whole, to));
  }
}

void ultra_split(Real lambda, Real mu, std::uint32_t n, Stages& stages) {
  split(lambda, mu, stages, [n](Real a, Real b) { return ultra_stage(a, b, n); });
}

void alpha_split(Real alpha, Real beta, Real gamma, std::uint32_t n, Stages& stages) {
  split(alpha, gamma, stages, [n, beta](Real a, Real b) { return alpha_stage(a, beta, b, n); });
}

void beta_split(Real alpha, Real beta, Real delta, std::uint32_t n, Stages& stages) {
  split(beta, delta, stages, [n, alpha](Real a, Real b) { return beta_stage(alpha, a, b, n); });
}

std::vector<Real> inverse(std::vector<Real> v) {
  for (Real& x : v) x = 1 / x;
  return v;
}

// The stages between the internal families: one ultraspherical change between symmetric ones;
// alpha then beta between Jacobi ones, but beta first when both are lowered and beta ends the
// lower (of the two orders, the one whose intermediate values cancel less: at n = 200,
// J(10,3) -> J(2.3,-0.7) loses 1.8e-11 so against 1.1e-9 alpha first); between the two kinds, a Jacobi change that
// raises the smaller parameter to the larger (P^(a,b) -> P^(v,v), or P^(v,v) -> P^(g,d)) and an ultraspherical change
// on the other side of C^(v + 1/2) = t_n P^(v,v).
void middle(const Internal& from, const Internal& to, std::uint32_t n, Stages& stages) {
  if (from.symmetric && to.symmetric) {
    ultra_split(from.lambda, to.lambda, n, stages);
  } else if (from.symmetric) {
    const Real v = std::min(to.alpha, to.beta);
    ultra_split(from.lambda, v + 0.5L, n, stages);
    stages.push_back(scale_stage(jacobi_scaling(v + 0.5L, n)));
    if (v == to.beta) alpha_split(v, v, to.alpha, n, stages);
    else beta_split(v, v, to.beta, n, stages);
  } else if (to.symmetric) {
    const Real v = std::max(from.alpha, from.beta);
    if (v == from.alpha) beta_split(from.alpha, from.beta, v, n, stages);
    else alpha_split(from.alpha, from.beta, v, n, stages);
    stages.push_back(scale_stage(inverse(jacobi_scaling(v + 0.5L, n))));
    ultra_split(v + 0.5L, to.lambda, n, stages);
  } else if (from.alpha > to.alpha && from.beta > to.beta && to.beta < to.alpha) {
    beta_split(from.alpha, from.beta, to.beta, n, stages);
    alpha_split(from.alpha, to.beta, to.alpha, n, stages);
  } else {
    alpha_split(from.alpha, from.beta, to.alpha, n, stages);
    beta_split(to.alpha, from.beta, to.beta, n, stages);
  }
}

void multiply(std::vector<Real>& into, const std::vector<Real>& by) {
  if (into.empty()) {
    into = by;
  } else {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] *= by[i];
  }
}

// Scalings into the stage before them (out) or, at the start, the stage after them (in).
Stages fused(Stages stages) {
  Stages done;
  std::vector<Real> pending;
  const auto fold = [&](Stage& s, bool into_out) {
    multiply(into_out ? s.out : s.in, pending);
    if (!pending.empty()) s.corner_value *= pending[0];
    pending.clear();
  };
  for (Stage& s : stages) {
    if (s.kind == Kind::scale) {
      multiply(pending, s.out);
      continue;
    }
    if (!pending.empty()) {
      if (done.empty()) fold(s, false);
      else fold(done.back(), true);
    }
    done.push_back(std::move(s));
  }
  if (!pending.empty()) {
    if (done.empty()) done.push_back(scale_stage(std::move(pending)));
    else fold(done.back(), true);
  }
  return done;
}

}  // namespace

std::vector<Stage> chain_of(const Conversion& conversion, std::uint32_t n) {
  const Basis& source = conversion.source;
  const Basis& target = conversion.target;
  const Internal from = internal_of(source), to = internal_of(target);
  Stages stages;
  if (source.orthonormal) stages.push_back(scale_stage(inverse(sqrt_norms(source, n))));
  if (from.scaled) stages.push_back(scale_stage(internal_scaling(source, n)));
  middle(from, to, n, stages);
  if (to.scaled) stages.push_back(scale_stage(inverse(internal_scaling(target, n))));
  if (target.orthonormal) stages.push_back(scale_stage(sqrt_norms(target, n)));
  if (conversion.transpose) {
    std::reverse(stages.begin(), stages.end());
    for (Stage& s : stages) {
      if (s.kind == Kind::scale) continue;
      s.transposed = !s.transposed;
      std::swap(s.in, s.out);
    }
  }
  return fused(std::move(stages));
}

}  // namespace kavo::families::detail
