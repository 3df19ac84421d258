// What the tests of the fast conversions measure against: the exact products in high precision,
// the inputs, and the normwise error; and what several of them use: runners of the "parallel
// for", batches in several layouts, and a clean plan cache.
//
// The entries come from w(m) = binom(2m, m) / 4^m, made by w(m) = w(m-1) (2m - 1) / (2m) in
// binary128 (relative error about 1e-34 m) and rounded once to the working precision:
//   N(i, j) = w(k) w(m),  k = (j - i)/2, m = (i + j)/2, j - i even and >= 0;
//   D(i, i) = 1 / w(i);   D(i, j) = -(2i + 1) j w(k - 1) / (2k m (2m + 1) w(m)) for j >= i + 2.
// The products are summed in the working precision: binary128 (software, slow; small n) or long
// double (64-bit significand, about 1e-19 per operation; a product of n = 32768 has a relative
// error near 1e-17, far below what is asserted).
#ifndef KAVO_TESTS_FMM_REFERENCE_H
#define KAVO_TESTS_FMM_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "../support/bits.h"
#include "kavo/fmm/fmm.h"

namespace kavo::fmm::test {

// The normwise error the library promises (fmm.h), and both directions, for the tests to loop over.
inline constexpr double tolerance = 3e-15;
inline constexpr Direction both[] = {Direction::dct2dlt, Direction::dlt2dct};

using Real = long double;
using Quad = __float128;

// The few functions of binary128 the tests need, without a library: |x|, sqrt(x) (Newton's
// method from the double square root) and sqrt(pi) (as the sum of two doubles).
inline Quad quad_abs(Quad x) { return x < 0 ? -x : x; }
inline Quad quad_sqrt(Quad x) {
  Quad r = std::sqrt(static_cast<double>(x));
  for (int i = 0; i < 2; ++i) r = (r + x / r) / 2;
  return r;
}
inline Quad quad_sqrt_pi() { return static_cast<Quad>(1.772453850905516) + static_cast<Quad>(-7.666586499825799e-17); }

template <class T>
std::vector<T> w_table(std::size_t count) {
  std::vector<T> w(count);
  Quad v = 1;
  for (std::size_t m = 0; m < count; ++m) {
    if (m > 0) v = v * static_cast<Quad>(2 * m - 1) / static_cast<Quad>(2 * m);
    w[m] = static_cast<T>(v);
  }
  return w;
}

// y = M x for several inputs at once (each row's entries are made once), in precision T; the
// rows are shared out over up to four threads.
template <class T>
std::vector<std::vector<T>> exact_products(Direction direction, const std::vector<std::vector<double>>& inputs) {
  const std::size_t n = inputs.empty() ? 0 : inputs[0].size();
  const std::vector<T> w = w_table<T>(n + 1);
  std::vector<T> g(n / 2 + 1), h(n + 1);  // D: the factors by k and by m
  for (std::size_t k = 1; k < g.size(); ++k) g[k] = w[k - 1] / static_cast<T>(2 * k);
  for (std::size_t m = 1; m < h.size(); ++m) h[m] = T(1) / (static_cast<T>(m) * static_cast<T>(2 * m + 1) * w[m]);
  std::vector<std::vector<T>> outputs(inputs.size(), std::vector<T>(n));
  const auto rows = [&](std::size_t first, std::size_t step) {
    std::vector<T> sums(inputs.size());
    for (std::size_t i = first; i < n; i += step) {
      for (std::size_t v = 0; v < inputs.size(); ++v) {
        const T x = static_cast<T>(inputs[v][i]);
        sums[v] = direction == Direction::dlt2dct ? w[i] * x : x / w[i];
      }
      for (std::size_t j = i + 2; j < n; j += 2) {
        const std::size_t k = (j - i) / 2, m = (i + j) / 2;
        const T entry = direction == Direction::dlt2dct ? w[k] * w[m]
                                                        : -static_cast<T>(2 * i + 1) * static_cast<T>(j) * g[k] * h[m];
        for (std::size_t v = 0; v < inputs.size(); ++v) sums[v] += entry * static_cast<T>(inputs[v][j]);
      }
      for (std::size_t v = 0; v < inputs.size(); ++v) outputs[v][i] = sums[v];
    }
  };
  const std::size_t threads = n < 4096 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(rows, t, threads);
  rows(0, threads);
  for (std::thread& t : helpers) t.join();
  return outputs;
}

// max |y - y*| / max |y*|.
template <class T>
double normwise_error(const std::vector<double>& y, const std::vector<T>& exact) {
  T largest = 0, error = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    largest = std::max<T>(largest, exact[i] < 0 ? -exact[i] : exact[i]);
    const T d = static_cast<T>(y[i]) - exact[i];
    error = std::max<T>(error, d < 0 ? -d : d);
  }
  return largest == 0 ? static_cast<double>(error) : static_cast<double>(error / largest);
}

enum class Inputs { symmetric, positive, decaying };
inline const char* name_of(Inputs kind) {
  return kind == Inputs::symmetric ? "uniform[-1,1)" : kind == Inputs::positive ? "uniform[0,1)" : "decaying";
}

// Uniform in [-1, 1) or [0, 1), or uniform in [-1, 1) times (j + 1)^(-1/2) (coefficients of a
// function that is smooth but not analytic).
inline std::vector<double> make_input(Inputs kind, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> symmetric(-1.0, 1.0), positive(0.0, 1.0);
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (kind == Inputs::positive) x[j] = positive(rng);
    else if (kind == Inputs::symmetric) x[j] = symmetric(rng);
    else x[j] = symmetric(rng) / std::sqrt(static_cast<double>(j + 1));
  }
  return x;
}

inline std::vector<double> run(Direction direction, const std::vector<double>& x, const ParallelFor& parallel = {}) {
  std::vector<double> y(x.size(), std::nan(""));
  const auto plan = plan_for(static_cast<std::uint32_t>(x.size()), direction);
  EXPECT_NE(plan, nullptr);
  if (plan != nullptr) {
    EXPECT_TRUE(apply(*plan, x.data(), y.data(), parallel));
  }
  return y;
}

// Runners of the "parallel for": in order, in reverse order, and one thread per task.
inline void in_reverse(void*, std::size_t count, ParallelFor::Body body, void* context) noexcept {
  for (std::size_t i = count; i-- > 0;) body(context, i);
}
inline void on_threads(void*, std::size_t count, ParallelFor::Body body, void* context) noexcept {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([=] { body(context, i); });
  for (std::thread& t : threads) t.join();
}

// A batch in a buffer of `count` vectors laid out as given; the rest of the buffer holds NaN.
struct Layout {
  const char* name;
  std::ptrdiff_t (*vector_stride)(std::size_t n, std::size_t count);
  std::ptrdiff_t element_stride;
  bool reversed;  // the vectors in descending order of address
};

inline constexpr Layout layouts[] = {
    {"rows", [](std::size_t n, std::size_t) { return static_cast<std::ptrdiff_t>(n); }, 1, false},
    {"columns", [](std::size_t, std::size_t) { return std::ptrdiff_t{1}; }, 0, false},
    {"strided", [](std::size_t n, std::size_t) { return static_cast<std::ptrdiff_t>(3 * n + 1); }, 3, false},
    {"reversed rows", [](std::size_t n, std::size_t) { return -static_cast<std::ptrdiff_t>(n + 5); }, 1, true},
};

struct Placed {
  std::vector<double> buffer;
  BatchLayout layout;
  std::ptrdiff_t origin;  // of vector 0 in buffer
  double& at(std::size_t v, std::size_t j) {
    return buffer[origin + static_cast<std::ptrdiff_t>(v) * layout.vector_stride +
                  static_cast<std::ptrdiff_t>(j) * layout.element_stride];
  }
};

inline Placed place(const Layout& l, std::size_t n, std::size_t count) {
  Placed p;
  const std::ptrdiff_t es = l.element_stride == 0 ? static_cast<std::ptrdiff_t>(count) : l.element_stride;
  p.layout = {l.vector_stride(n, count), es};
  const std::ptrdiff_t span =
      std::abs(p.layout.vector_stride) * static_cast<std::ptrdiff_t>(count) + es * static_cast<std::ptrdiff_t>(n) + 16;
  p.buffer.assign(static_cast<std::size_t>(span), std::nan(""));
  p.origin = l.reversed ? -p.layout.vector_stride * static_cast<std::ptrdiff_t>(count - 1) : 0;
  return p;
}

// Tests of the plan cache start with it empty and leave it empty, with its limit as they found it.
class CleanCache : public testing::Test {
 protected:
  void SetUp() override {
    clear_cache();
    limit_ = cache_limit();
  }
  void TearDown() override {
    set_cache_limit(limit_);
    clear_cache();
  }
  std::size_t limit_ = 0;
};

using kavo::test::bits_of;
using kavo::test::same_bits;

inline const char* name_of(Direction direction) { return direction == Direction::dct2dlt ? "dct2dlt" : "dlt2dct"; }

}  // namespace kavo::fmm::test

#endif  // KAVO_TESTS_FMM_REFERENCE_H
