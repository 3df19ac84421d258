// Making a plan: the chain's stages with their tables (plan.h), and the choice of method.
#include "kavo/families/plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "kavo/families/direct.h"
#include "kavo/families/range.h"
#include "kavo/fmm/kernel.h"
#include "kavo/fmm/steps.h"

namespace kavo::families::detail {
namespace {

std::vector<double> rounded(const std::vector<Real>& v) { return std::vector<double>(v.begin(), v.end()); }

// out[s] = f(mul s + add) for s < count (0 where the argument is negative).
void argument_table(const Argument& a, std::uint32_t count, double* out) noexcept {
  if (a.mul > 0) {
    factor_table(a.f, a.add, static_cast<int>(a.mul), count, out);
    return;
  }
  const long long step = -a.mul;
  const std::uint32_t valid = a.add < 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(count, a.add / step + 1));
  factor_table(a.f, a.add - step * (static_cast<long long>(valid) - 1), static_cast<int>(step), valid, out);
  std::reverse(out, out + valid);
  std::fill(out + valid, out + count, 0.0);
}

// The kernel of a product for its plan: runs of consecutive integers (the near field) from the
// tables' recurrence, other arguments (the far field) from the samplers' cells.
struct Kernel {
  const Product* product;
  Sampler* g;  // shared by the products of a step (the same factors, other arguments)
  Sampler* h;
};

void product_values(const void* context, int factor, const double* z, double* out, std::size_t count) noexcept {
  const Kernel& kernel = *static_cast<const Kernel*>(context);
  const Argument& a = factor == 0 ? kernel.product->g : kernel.product->h;
  Sampler& sampler = factor == 0 ? *kernel.g : *kernel.h;
  constexpr std::size_t chunk = 256;
  double u[chunk];
  for (std::size_t k = 0; k < count;) {
    std::size_t end = k + 1;
    while (end < count && z[end] == z[end - 1] + 1) ++end;
    if (end - k > 1 && z[k] == std::floor(z[k]) && z[k] >= 0) {  // a run of the near field
      const long long first = static_cast<long long>(z[k]);
      argument_table(Argument{a.f, a.mul, a.add + a.mul * first}, static_cast<std::uint32_t>(end - k), out + k);
      k = end;
      continue;
    }
    // Samples of the far field up to the next run.
    std::size_t last = k;
    while (last < count && last - k < chunk && !(last + 1 < count && z[last + 1] == z[last] + 1)) ++last;
    if (last == k) last = k + 1;
    const double mul = static_cast<double>(a.mul), add = static_cast<double>(a.add);
    for (std::size_t i = k; i < last; ++i) u[i - k] = mul * z[i] + add;
    sampler.values(u, out + k, last - k);  // 0 below the factor's first argument
    k = last;
  }
}

void direct_tables(Product& p) {
  const std::uint32_t rows = (p.count + 1) / 2;
  std::vector<double> g(rows);
  argument_table(p.g, rows, g.data());
  p.g_rev.assign(rows + table_padding, 0.0);
  for (std::uint32_t t = 0; t < rows; ++t) p.g_rev[rows - 1 - t] = g[t];
  p.h_table.assign(p.count + table_padding, 0.0);
  argument_table(p.h, p.count, p.h_table.data());
}

// The products of a dense stage on vectors of `length` (n, or N when transposed): kernel plans
// for the fmm method where the count allows, tables otherwise.
void make_products(const Stage& stage, Step& step, std::uint32_t length, Method method) {
  const bool reversed = stage.transposed;
  const long long last = static_cast<long long>(length) - 1;
  if (stage.stride == 2) {
    step.parts = 1;
    Product& p = step.products[0];
    p.count = length;
    p.g = {stage.g, 1, 0};
    p.h = reversed ? Argument{stage.h, -1, last} : Argument{stage.h, 1, 0};
  } else {
    step.parts = length > 1 ? 2 : 1;
    for (unsigned shift = 0; shift < step.parts; ++shift) {
      Product& p = step.products[shift];
      p.count = length - shift;
      p.shift = shift;
      p.g = {stage.g, 2, shift};
      p.h = reversed ? Argument{stage.h, -2, 2 * last - shift} : Argument{stage.h, 2, shift};
    }
  }
  Sampler g(stage.g), h(stage.h);
  for (unsigned i = 0; i < step.parts; ++i) {
    Product& p = step.products[i];
    p.peak = peak_of(p);
    if (method == Method::fmm && p.count > fmm::exact_up_to) {
      const Kernel kernel{&p, &g, &h};
      p.plan = fmm::make_kernel_plan(p.count, fmm::Kernel{product_values, &kernel});
      if (p.plan == nullptr) throw std::bad_alloc();
    } else {
      direct_tables(p);
    }
  }
}

void make_band(const Stage& stage, Step& step, std::uint32_t n) {
  const std::uint32_t width = static_cast<std::uint32_t>(stage.width), stride = stage.stride;
  std::vector<double> g(width + 1), h(stride == 2 ? std::size_t{n} + width + 1 : 2 * std::size_t{n} + 1);
  factor_table(stage.g, 0, 1, g.size(), g.data());
  factor_table(stage.h, 0, 1, h.size(), h.data());
  step.band.assign(std::size_t{width + 1} * n, 0.0);
  for (std::uint32_t t = 0; t <= width; ++t)
    for (std::uint32_t m = 0; m + stride * t < n; ++m)
      step.band[std::size_t{t} * n + m] = g[t] * h[stride == 2 ? m + t : 2 * m + t];
}

std::size_t bytes_of(const Plan& plan) noexcept {
  std::size_t doubles = 0, bytes = sizeof(Plan);
  for (const Step& s : plan.steps) {
    doubles += s.in.size() + s.out.size() + s.band.size();
    for (unsigned i = 0; i < s.parts; ++i) {
      doubles += s.products[i].g_rev.size() + s.products[i].h_table.size();
      if (s.products[i].plan != nullptr) bytes += fmm::plan_bytes(*s.products[i].plan);
    }
    bytes += sizeof(Step);
  }
  return bytes + doubles * sizeof(double);
}

}  // namespace

std::shared_ptr<const Plan> make_plan(const Conversion& conversion, std::uint32_t n, Method method) noexcept {
  try {
    auto plan = std::make_shared<Plan>();
    plan->conversion = conversion;
    plan->n = n;
    plan->method = method;
    plan->length = n;
    for (Stage& stage : chain_of(conversion, n)) {
      Step step;
      step.kind = stage.kind;
      step.stride = stage.stride;
      step.transposed = stage.transposed;
      step.in = rounded(stage.in);
      step.out = rounded(stage.out);
      step.width = stage.width;
      step.corner = stage.corner;
      step.corner_value = static_cast<double>(stage.corner_value);
      if (stage.kind == Kind::band) make_band(stage, step, n);
      if (stage.kind == Kind::dense && n > 0) {
        step.length = method == Method::fmm && stage.transposed ? padded_length(n) : n;
        make_products(stage, step, step.length, method);
        plan->length = std::max(plan->length, step.length);
      }
      plan->steps.push_back(std::move(step));
    }
    plan->bytes = bytes_of(*plan);
    return plan;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::uint32_t padded_length(std::uint32_t n) noexcept {
  const fmm::detail::Geometry g = fmm::detail::geometry_for(n, fmm::detail::default_max_side);
  return g.levels == 0 ? n : static_cast<std::uint32_t>(2 * g.half);
}

}  // namespace kavo::families::detail

namespace kavo::families {
namespace {

// The cache key: the kind, both bases (the parameters a family does not use as 0, and -0 as +0),
// the transpose, n and the method, as bytes.
struct Key {
  unsigned char bytes[8 + 2 * 18 + 6] = {};
};

Key key_of(const Conversion& c, std::uint32_t n, Method method) noexcept {
  Key key;
  unsigned char* at = key.bytes;
  std::memcpy(at, "families", 8);
  at += 8;
  for (const Basis* b : {&c.source, &c.target}) {
    const bool alpha = b->family == Family::ultraspherical || b->family == Family::jacobi;
    const double parameters[2] = {alpha ? b->alpha + 0.0 : 0.0, b->family == Family::jacobi ? b->beta + 0.0 : 0.0};
    *at++ = static_cast<unsigned char>(b->family);
    *at++ = b->orthonormal;
    std::memcpy(at, parameters, sizeof parameters);
    at += sizeof parameters;
  }
  *at++ = c.transpose;
  *at++ = static_cast<unsigned char>(method);
  std::memcpy(at, &n, sizeof n);
  return key;
}

struct Request {
  const Conversion* conversion;
  std::uint32_t n;
  Method method;
};

fmm::Cached make_cached(const void* context) noexcept {
  const Request& r = *static_cast<const Request*>(context);
  std::shared_ptr<const Plan> plan = detail::make_plan(*r.conversion, r.n, r.method);
  if (plan == nullptr) return {};
  const std::size_t bytes = plan->bytes;
  return {std::move(plan), bytes};
}

}  // namespace

// Below fmm::exact_up_to the fmm method is the direct one; from there on one product of the
// multipole method beats the direct one (measured from n = 129 on: 1.05 times as fast at 129,
// 1.3 at 160, 2 at 256; bench/families_bench.cpp). Chains without a dense step have no choice.
Method best_method(const Conversion& conversion, std::uint32_t n) noexcept {
  if (n < fmm_from) return Method::direct;
  try {
    for (const detail::Stage& s : detail::chain_of(conversion, 0))
      if (s.kind == detail::Kind::dense) return Method::fmm;
  } catch (const std::bad_alloc&) {
    return Method::fmm;
  }
  return Method::direct;
}

std::shared_ptr<const Plan> plan_for(const Conversion& conversion, std::uint32_t n, Method method) noexcept {
  const Key key = key_of(conversion, n, method);
  const Request request{&conversion, n, method};
  return std::static_pointer_cast<const Plan>(fmm::cached(key.bytes, sizeof key.bytes, make_cached, &request).object);
}

std::size_t plan_bytes(const Plan& plan) noexcept { return plan.bytes; }

}  // namespace kavo::families
