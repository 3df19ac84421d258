// kavo_accuracy: the normwise error of both methods, direct and fmm, against a binary128
// reference, for n = 256 to 65536 (or the counts given), in both directions, on the inputs the
// README's table quotes. Prints one table; checks nothing.
//
//   kavo_accuracy [--threads=T] [n ...]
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

// y = M x in binary128, rows dealt out to `threads` threads.
std::vector<Quad> reference(kavo::fmm::Direction direction, const std::vector<double>& x, unsigned threads) {
  const std::size_t n = x.size();
  std::vector<Quad> w(n + 1);
  w[0] = 1;
  for (std::size_t m = 1; m <= n; ++m) w[m] = w[m - 1] * static_cast<Quad>(2 * m - 1) / static_cast<Quad>(2 * m);
  std::vector<Quad> y(n);
  const bool to_legendre = direction == kavo::fmm::Direction::dct2dlt;
  const auto rows = [&](std::size_t first) {
    for (std::size_t i = first; i < n; i += threads) {
      Quad sum = to_legendre ? static_cast<Quad>(x[i]) / w[i] : w[i] * static_cast<Quad>(x[i]);
      for (std::size_t j = i + 2; j < n; j += 2) {
        const std::size_t k = (j - i) / 2, m = (i + j) / 2;
        const Quad entry =
            to_legendre ? -static_cast<Quad>(2 * i + 1) * static_cast<Quad>(j) * w[k - 1] /
                              (static_cast<Quad>(2 * k) * static_cast<Quad>(m) * static_cast<Quad>(2 * m + 1) * w[m])
                        : w[k] * w[m];
        sum += entry * static_cast<Quad>(x[j]);
      }
      y[i] = sum;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(rows, t);
  rows(0);
  for (std::thread& t : helpers) t.join();
  return y;
}

// max |y - y*| / max |y*|.
double normwise_error(const std::vector<double>& y, const std::vector<Quad>& exact) {
  Quad largest = 0, error = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const Quad e = exact[i] < 0 ? -exact[i] : exact[i];
    const Quad d = static_cast<Quad>(y[i]) - exact[i];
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
        const std::vector<Quad> exact = reference(direction, x, threads);
        std::vector<double> direct(n), fast(n);
        (to_legendre ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel)(n, x.data(), direct.data());
        const bool done = (to_legendre ? kavo::fmm::dct2dlt : kavo::fmm::dlt2dct)(n, x.data(), fast.data(), {});
        if (!done) {
          std::fprintf(stderr, "kavo_accuracy: no memory for the plan of n = %u\n", n);
          return 1;
        }
        std::printf("%8u  %-9s  %-14s  %10.2e  %10.2e\n", n, to_legendre ? "cheb2leg" : "leg2cheb", name_of(input),
                    normwise_error(direct, exact), normwise_error(fast, exact));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
