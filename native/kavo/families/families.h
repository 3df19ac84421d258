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
// kavo/fmm's kernel plans. Symmetric bases (T, U, P, C^(lambda), P^(a,a)) convert among
// themselves in one ultraspherical step (DLMF 18.18.16: entries with n - m even only); Jacobi
// bases change alpha and beta one at a time (Askey 1975), each a full triangle; between the two
// kinds the Jacobi step raises the smaller parameter to the larger. A parameter raised by more than
// 1 is a band (the integer part) and a dense step (the fraction); one lowered by an integer is that
// many running sums; one lowered by more than 6 is equal dense steps of at most 6.
//
// Accuracy (tests/families, against the exact chain in binary128 tables for n up to 4099):
// max|b - b*| / max|b*| <= eps (16 + 4 mu) for both methods, eps = 2^-52, mu = || |A| |a| || /
// || A a || (maximum norms), where a conversion that changes both parameters of a Jacobi basis
// takes for |A| the product of its two steps' absolute values: its intermediate values cancel,
// where both are lowered by about n^(the smaller lowering) (J(10,3) -> J(2.3,-0.7) loses 1.8e-11 at
// n = 200). Entries far below their column's largest are accurate relative to that, not to
// themselves (a raise's band cancels them).
//
// Range (fmm; the direct method is plain IEEE arithmetic through the steps): a dense step takes
// any finite input through the multipole method, scaled by a power of two and back where its
// largest |x_j| times the kernel's largest |G H| passes 2^+-900 (exact, but where a value becomes
// subnormal); an infinity or NaN entering a dense step is taken as 0 there and then added to the
// rows it reaches with the sign of the exact entry: a row gets +-inf where the infinities that
// reach it give one sign, NaN where they give both or a NaN reaches, and every row no infinity or
// NaN reaches keeps the bits it has for the input with them zeroed. O(n) per vector. The other
// steps are plain IEEE arithmetic.
//
// Parameters up to about 40 and differences up to about 20 keep every factor in double range up to
// n = 10^7; beyond, entries that are representable may overflow in a factor.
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
  fmm,     // dense steps by the multipole method: O(n); up to fmm::exact_up_to the direct
           // method's bits; a vector's bits depend on the build and the processor too
};

// The method "auto" takes for n coefficients: direct where the chain has no dense step (it is
// O(n) either way) or n <= fmm::exact_up_to, fmm above (faster from n = 129 on).
Method best_method(const Conversion& conversion, std::uint32_t n) noexcept;

// The length from which best_method takes fmm for a chain with a dense step.
constexpr std::uint32_t fmm_from = fmm::exact_up_to + 1;

// Everything one conversion needs for one n and method, made once and only read by apply.
struct Plan;

// The plan from the cache shared with kavo/fmm's plans (fmm::cached: one limit, least recently used
// out; made and added on first use), or null when its memory cannot be had. Thread-safe and
// fork-safe as fmm::plan_for. `conversion` must be valid. Its key: both bases (the parameters a
// family does not use ignored), the transpose, n and the method.
std::shared_ptr<const Plan> plan_for(const Conversion& conversion, std::uint32_t n, Method method) noexcept;
// Bytes the plan holds (its kernel plans included): tables of a few n doubles per step, and 15 to
// 18 n doubles per product of the multipole method (one per ultraspherical step, two per Jacobi
// step).
std::size_t plan_bytes(const Plan& plan) noexcept;

// Asked on the thread that called apply alone, between pieces of work: rounds of rows of a
// direct product (about 2^24 terms, 10 to 20 ms on one core), the products of a dense step and the
// steps and groups of vectors; one product of the multipole method goes uninterrupted (about 15 ms
// for a vector of 2^20). Whether to stop. Null: never stops.
struct Poll {
  bool (*should_stop)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

enum class Outcome : unsigned char { done, no_memory, stopped };

// b = A a (or A^T a) for `count` vectors laid out as fmm::BatchLayout says (element j of vector v
// at base[v * vector_stride + j * element_stride]); input only read, output only written, no
// overlap between them. Vectors go through the steps in groups of up to 16 (fewer where a group's
// buffers would pass 2^20 doubles), in one workspace of about 2 n + 3 N doubles per vector (N = n,
// or the multipole method's padded count for a transposed dense step), kept for reuse as kavo/fmm's.
// Each output vector's bits depend only on its input vector, the plan and (for fmm) the build and
// processor: not on count, the layout or the workers. stopped: the poll said so (the output is
// then partly written).
Outcome apply(const Plan& plan, std::size_t count, const double* input, fmm::BatchLayout input_layout, double* output,
              fmm::BatchLayout output_layout, const fmm::ParallelFor& parallel = {}, const Poll& poll = {}) noexcept;

}  // namespace kavo::families

#endif  // KAVO_FAMILIES_FAMILIES_H
