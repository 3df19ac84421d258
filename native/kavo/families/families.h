// Conversions between the classical orthogonal bases on [-1, 1]: Chebyshev T and U, Legendre,
// ultraspherical C^(lambda) and Jacobi P^(alpha, beta), each in its standard normalisation or
// orthonormal with respect to its weight. Plain C++: no interpreter, no threads of its own.
//
// A conversion maps the coefficients a of f = sum_n a_n p_n (source basis p) to the coefficients
// b of f = sum_m b_m q_m (target basis q): b = A a, A upper triangular; with `transpose`, b = A^T a.
// Chebyshev T coefficients are the standard ones, f = sum_k c_k T_k (as kavo.cheb2leg takes).
//
// Every conversion is a chain of steps, each O(n) (diagonal scalings, banded products, running
// sums) or a dense product of the form (row factor) x G(n - m) H(n + m) x (column factor), which
// the direct method sums in O(n^2) in one fixed order and the fmm method applies in O(n) through
// kavo/fmm's kernel plans.
//
// Errors: the functions never throw. apply returns no_memory when a workspace could not be had.
#ifndef KAVO_FAMILIES_FAMILIES_H
#define KAVO_FAMILIES_FAMILIES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kavo/fmm/fmm.h"

namespace kavo::families {

enum class Family : unsigned char {
  chebyshev,       // T_n
  chebyshev_u,     // U_n
  legendre,        // P_n
  ultraspherical,  // C_n^(lambda), lambda = alpha: lambda > -1/2, lambda != 0
  jacobi,          // P_n^(alpha, beta): alpha, beta > -1
};

struct Basis {
  Family family = Family::chebyshev;
  double alpha = 0.0;  // lambda for ultraspherical, alpha for Jacobi; unused otherwise
  double beta = 0.0;   // beta for Jacobi; unused otherwise
  bool orthonormal = false;
};

// Whether the basis's parameters are finite and in range (the callers check them first, with
// messages of their own).
bool valid(const Basis& basis) noexcept;

struct Conversion {
  Basis source, target;
  bool transpose = false;
};

enum class Method : unsigned char {
  direct,  // dense steps summed in O(n^2), in one fixed order: the same bits for any batch,
           // any number of workers and any instruction set
  fmm,     // dense steps by the multipole method: O(n)
};

// The method "auto" takes for n coefficients: fmm where it is faster, direct below.
Method best_method(const Conversion& conversion, std::uint32_t n) noexcept;

// Everything one conversion needs for one n and method, made once and only read by apply.
struct Plan;

// The plan from the cache shared with kavo/fmm's plans (made and added on first use), or null
// when its memory cannot be had. Thread-safe and fork-safe as fmm::plan_for. `conversion` must be
// valid.
std::shared_ptr<const Plan> plan_for(const Conversion& conversion, std::uint32_t n, Method method) noexcept;
std::size_t plan_bytes(const Plan& plan) noexcept;

// Asked between pieces of work (each about 10 to 20 ms on one core), on the thread that called
// apply alone: whether to stop. Null: never stops.
struct Poll {
  bool (*should_stop)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

enum class Outcome : unsigned char { done, no_memory, stopped };

// b = A a (or A^T a) for `count` vectors laid out as fmm::BatchLayout says (element j of vector v
// at base[v * vector_stride + j * element_stride]); input only read, output only written, no
// overlap between them. Infinities and NaNs in the input propagate as IEEE arithmetic through
// the steps would give them. Each output vector's bits depend only on its input vector, the plan
// and (for fmm) the build and processor: not on count, the layout or the workers.
Outcome apply(const Plan& plan, std::size_t count, const double* input, fmm::BatchLayout input_layout, double* output,
              fmm::BatchLayout output_layout, const fmm::ParallelFor& parallel = {}, const Poll& poll = {}) noexcept;

}  // namespace kavo::families

#endif  // KAVO_FAMILIES_FAMILIES_H
