// kavo_accuracy: the normwise error of both methods, direct and fmm, against a binary128
// reference, for n = 256 to 65536 (or the counts given), in both directions, on the inputs the
// README's table quotes. Prints one table; checks nothing.
//
//   kavo_accuracy [--threads=T] [n ...]
//
// Above 65536 the reference takes only the rows i with i / 2 a multiple of n / 16384 (16384 rows of
// each product, both parities, spread over all of them: about 4e9 binary128 terms a product at
// 2^20), the error is that over those rows (the table says so), and the direct kernels, O(n^2)
// in double, are not run ("-").
//
// The reference: the matrix entries from w(m) = binom(2m, m) / 4^m in binary128,
//   N(i, j) = w(k) w(m)   and   D(i, i) = 1 / w(i),  D(i, j) = -(2i + 1) j w(k - 1) / (2k m (2m + 1) w(m)),
// k = (j - i) / 2, m = (i + j) / 2 (j - i even), each product summed in binary128. The error of
// cheb2leg(c) is that of dct2dlt(b) for b_0 = c_0, b_k = c_k / 2 (the scaling is exact), and that
// of leg2cheb(a) that of dlt2dct(a) (the factor 2 is exact), so the kernels are measured directly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kavo/fmm/fmm.h"
#include "kavo/kernels/kernels.h"

namespace {

using Quad = __float128;

enum class Input { uniform, decaying };
const char* name_of(Input input) { return input == Input::uniform ? "uniform[-1,1)" : "(k+1)^-1/2"; }

// Uniform in [-1, 1), or that times (k + 1)^(-1/2).
std::vector<double> make_input(Input input, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = uniform(rng);
    if (input == Input::decaying) x[k] /= std::sqrt(static_cast<double>(k + 1));
  }
  return x;
}

// Rows 0 .. n - 1, or above 65536 the sample the header names.
std::vector<std::size_t> rows_of(std::size_t n) {
  const std::size_t step = n > 65536 ? 2 * (n / 16384) : 2;
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < n; i += step) {
    rows.push_back(i);
    if (i + 1 < n) rows.push_back(i + 1);
  }
  return rows;
}

// y_i = (M x)_i in binary128 for the given rows, dealt out to `threads` threads. D's entries as
// -(2i + 1) j d_k s_m with d_k = w(k - 1) / (2k) and s_m = 1 / (m (2m + 1) w(m)).
std::vector<Quad> reference(kavo::fmm::Direction direction, const std::vector<double>& x,
                            const std::vector<std::size_t>& rows, unsigned threads) {
  const std::size_t n = x.size();
  const bool to_legendre = direction == kavo::fmm::Direction::dct2dlt;
  std::vector<Quad> w(n + 1), diff(n + 1), sum(n + 1);
  w[0] = 1;
  for (std::size_t m = 1; m <= n; ++m) w[m] = w[m - 1] * static_cast<Quad>(2 * m - 1) / static_cast<Quad>(2 * m);
  for (std::size_t m = 1; m <= n; ++m) {
    diff[m] = to_legendre ? w[m - 1] / static_cast<Quad>(2 * m) : w[m];
    sum[m] = to_legendre ? 1 / (static_cast<Quad>(m) * static_cast<Quad>(2 * m + 1) * w[m]) : w[m];
  }
  std::vector<Quad> y(rows.size());
  const auto part = [&](std::size_t first) {
    for (std::size_t r = first; r < rows.size(); r += threads) {
      const std::size_t i = rows[r];
      Quad off = 0;
      for (std::size_t j = i + 2; j < n; j += 2) {
        const std::size_t k = (j - i) / 2, m = (i + j) / 2;
        const Quad entry = to_legendre ? static_cast<Quad>(j) * diff[k] * sum[m] : w[k] * w[m];
        off += entry * static_cast<Quad>(x[j]);
      }
      y[r] = to_legendre ? static_cast<Quad>(x[i]) / w[i] - static_cast<Quad>(2 * i + 1) * off
                         : w[i] * static_cast<Quad>(x[i]) + off;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(part, t);
  part(0);
  for (std::thread& t : helpers) t.join();
  return y;
}

// max |y - y*| / max |y*| over the rows of exact.
double normwise_error(const std::vector<double>& y, const std::vector<Quad>& exact,
                      const std::vector<std::size_t>& rows) {
  Quad largest = 0, error = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Quad e = exact[r] < 0 ? -exact[r] : exact[r];
    const Quad d = static_cast<Quad>(y[rows[r]]) - exact[r];
    largest = std::max(largest, e);
    error = std::max(error, d < 0 ? -d : d);
  }
  return static_cast<double>(largest == 0 ? error : error / largest);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::uint32_t> counts;
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], "--threads=", 10) == 0) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[a] + 10)));
    } else {
      counts.push_back(static_cast<std::uint32_t>(std::strtoul(argv[a], nullptr, 10)));
    }
  }
  if (counts.empty()) counts = {256, 1024, 4096, 16384, 65536};
  using kavo::fmm::Direction;
  std::printf("normwise error max|y - y*| / max|y*| against a binary128 reference\n");
  std::printf("%8s  %-9s  %-14s  %10s  %10s\n", "n", "direction", "input", "direct", "fmm");
  for (std::uint32_t n : counts) {
    for (Direction direction : {Direction::dct2dlt, Direction::dlt2dct}) {
      const bool to_legendre = direction == Direction::dct2dlt;
      for (Input input : {Input::uniform, Input::decaying}) {
        const std::vector<double> x = make_input(input, n, n);
        const std::vector<std::size_t> rows = rows_of(n);
        const std::vector<Quad> exact = reference(direction, x, rows, threads);
        std::vector<double> direct(n), fast(n);
        const bool sampled = rows.size() < n;
        if (!sampled) (to_legendre ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel)(n, x.data(), direct.data());
        const bool done = (to_legendre ? kavo::fmm::dct2dlt : kavo::fmm::dlt2dct)(n, x.data(), fast.data(), {});
        if (!done) {
          std::fprintf(stderr, "kavo_accuracy: no memory for the plan of n = %u\n", n);
          return 1;
        }
        char direct_error[16] = "-";
        if (!sampled) std::snprintf(direct_error, sizeof direct_error, "%.2e", normwise_error(direct, exact, rows));
        std::printf("%8u  %-9s  %-14s  %10s  %10.2e%s\n", n, to_legendre ? "cheb2leg" : "leg2cheb", name_of(input),
                    direct_error, normwise_error(fast, exact, rows), sampled ? "  (rows sampled)" : "");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
