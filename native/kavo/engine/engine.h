// The conversion of a set of vectors in memory: the work of kavo._convert after the arguments are
// checked, as plain C++ with no interpreter. The vectors are gathered (scaled between Chebyshev
// and DCT-side coefficients for cheb2leg and leg2cheb) into buffers of the kernels' layouts,
// converted, and scattered to the output, on the calling thread and the pool's threads. A
// request converts Chebyshev <-> Legendre by the kernels or kavo/fmm, or between any classical
// bases by a plan of kavo/families.
#ifndef KAVO_ENGINE_ENGINE_H
#define KAVO_ENGINE_ENGINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kavo::families {
struct Plan;
}

namespace kavo::engine {

// Which way the series are converted.
enum class SeriesConversion : unsigned char {
  cheb2leg,  // Chebyshev c -> b (b_0 = c_0, b_k = c_k * 0.5), then dct2dlt: b -> Legendre a
  leg2cheb,  // Legendre a -> dlt2dct: a -> b, then c_0 = b_0, c_k = b_k * 2.0
};

// How the products are computed.
enum class Method : unsigned char {
  direct,  // the O(n^2) products of the exact kernels: the same bits on every machine and build
  fmm,     // the fast multipole products (kavo/fmm/fmm.h): O(n), to about 1e-15 normwise
};

// How one element is stored: binary64 or binary32, in the machine's byte order or swapped; at
// any address (read and written by bytes, so alignment does not matter).
enum class Element : unsigned char { f64, f32, f64_swapped, f32_swapped };

// Room for NumPy's 64 dimensions less the converted axis, plus the real and imaginary parts.
inline constexpr int max_outer_dims = 64;

// Where the vectors are: element j of the vector with multi-index (i_0, ..., i_{d-1}) over the
// outer dimensions is at data + sum_k i_k * stride[k] + j * step (bytes).
struct Place {
  char* data;
  Element element;
  std::ptrdiff_t step;
  std::ptrdiff_t stride[max_outer_dims];
};

// The work of one call.
struct Request {
  SeriesConversion conversion;
  Method method;
  std::uint32_t n;  // coefficients per vector
  int dims;         // outer dimensions; the vectors are numbered in C order over them
  std::ptrdiff_t shape[max_outer_dims];
  std::size_t m;  // vectors: the product of shape
  Place in, out;  // in is only read; out is only written
  // The output may be the input itself (same data, element, step and strides): each vector is
  // read in full before its output is written. Any other overlap is the caller's to avoid.
  unsigned workers;  // at most this many threads, the calling one included (>= 1)
  // Asked on the calling thread, between pieces of work, whether the call is to stop: first
  // stop_interval after the start, then again stop_interval after each answer, so never for a
  // call that ends sooner. Null: the call runs to its end. When it answers true, the other
  // threads stop at their next piece, and the call returns soon after (a piece takes about
  // 10 to 20 ms on one core: the direct products of long vectors are cut into parts of rows,
  // those of batches into parts of the batch's rows; for fmm a piece is a tile of vectors or one
  // vector, after the plan is made).
  bool (*should_stop)(void* context) noexcept;
  void* stop_context;
  // A conversion of kavo/families (families.h) for n coefficients, which the caller keeps alive
  // until run() returns; null for the one of `conversion`. With a plan the vectors are gathered
  // and scattered as they are (no Chebyshev scaling: the plan takes the standard coefficients
  // c) and converted by families::apply, in the units of the fmm method (a tile of vectors, or
  // one vector, a piece), whatever `method`, which then only counts the work (work_of) and
  // should name the plan's method.
  const families::Plan* family = nullptr;
};

inline constexpr std::chrono::milliseconds stop_interval{40};

// How a request ended.
enum class Outcome : unsigned char {
  done,       // every vector converted
  no_memory,  // buffers (or a plan) could not be allocated: direct has then written nothing,
              // fmm may have written some of the output
  stopped,    // should_stop answered true: some of the output may be written, the input is
              // untouched unless the output is the input itself
};

// The two methods (direct_method.cpp and fmm_method.cpp), and the family conversions
// (family_method.cpp), which need `family`.
Outcome run_direct(const Request& request) noexcept;
Outcome run_fmm(const Request& request) noexcept;
Outcome run_family(const Request& request) noexcept;

// Runs the request: by its plan of kavo/families, else by its method.
inline Outcome run(const Request& request) noexcept {
  if (request.family != nullptr) return run_family(request);
  return request.method == Method::fmm ? run_fmm(request) : run_direct(request);
}

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_ENGINE_H
