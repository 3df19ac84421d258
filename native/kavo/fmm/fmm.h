// The fast conversions: the products of the exact kernels (kavo/kernels/kernels.h), b -> a = D b
// and a -> b = N a, in O(n) work by a hierarchical low-rank (multipole) method, to about 1e-15
// normwise instead of bit for bit. Plain C++: no interpreter, no threads of its own.
//
// Conventions are those of the exact kernels: b holds DCT-side coefficients (b_0 = c_0,
// b_k = c_k / 2 for the Chebyshev coefficients c), a holds Legendre coefficients.
//
// Accuracy: max|y - y*| / max|y*| <= 3e-15 against the exact product y* for n up to 32768 (tested;
// typically 4e-16 to 1.6e-15). Counts too small for one level of the hierarchy (n <= 128) run the
// exact kernels and give their bits.
//
// Range: the bound holds at any scale, wherever the exact product is finite and normal (a vector
// whose largest |x_j| lies beyond 2^+-900 is scaled by a power of two and back). An infinity or NaN
// in input j gives the outputs it reaches, i <= j of its parity, the +-inf or NaN the exact kernels
// give them (+inf and -inf in one output, or a NaN, give NaN); every other output has the bits it
// has for the input with the infinities and NaNs replaced by 0.
//
// Determinism: for a given build and processor the result depends only on the input: not on the
// number of workers, on the order the caller's "parallel for" runs its tasks in, on the batch a
// vector is part of, or on what ran before. Every output element is summed in one fixed order.
//
// Errors: the functions never throw. Those that return bool return false only when memory for a
// plan or a workspace (with a copy of a vector beyond that range or with infinities or NaNs)
// could not be had; the output is then unspecified.
#ifndef KAVO_FMM_FMM_H
#define KAVO_FMM_FMM_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavo::fmm {

enum class Direction : int {
  dct2dlt = 0,  // DCT-side coefficients in, Legendre coefficients out: a = D b
  dlt2dct = 1,  // Legendre coefficients in, DCT-side coefficients out: b = N a
};

// The caller's "parallel for". run(context, count, body, body_context) must call
// body(body_context, i) exactly once for every i in [0, count) and return after the last of them
// has returned; the calls may run at the same time, on any threads, in any order. With run null
// (the default) the library makes the calls itself, in order, on the calling thread.
// `workers` is how many calls run() can have going at once: the library cuts the work into about
// 4 x workers tasks of similar size. It changes the speed only, never the result.
struct ParallelFor {
  using Body = void (*)(void* body_context, std::size_t index) noexcept;
  void (*run)(void* context, std::size_t count, Body body, void* body_context) noexcept = nullptr;
  void* context = nullptr;
  unsigned workers = 1;
};

// Where the vectors of a batch are: element j of vector v is at base[v * vector_stride +
// j * element_stride] (strides in elements, either sign). A C-ordered (count, n) array has
// {n, 1}; an (n, count) array, one vector per column, has {1, count}.
struct BatchLayout {
  std::ptrdiff_t vector_stride;
  std::ptrdiff_t element_stride;
};

// Counts up to this have no level of the hierarchy: their plans run the exact kernels and give
// their bits (plan_is_exact).
inline constexpr std::uint32_t exact_up_to = 128;

// A plan: everything one count and one direction need, made once and only read by apply, so one
// plan serves any number of threads at once. It holds 8 to 14.1 n doubles from n = 449 on, up to
// 23 n below (see plan_bytes).
struct Plan;

// A new plan, or null when its memory cannot be had. Does not use or fill the cache.
std::shared_ptr<const Plan> make_plan(std::uint32_t n, Direction direction) noexcept;

// The plan for (n, direction) from the library's cache, made and added on first use; null when
// its memory cannot be had. Thread-safe, and safe in a process made by fork while other threads
// used the cache: the child starts with an empty cache of its own (and the parent's limit). The
// cache keeps the most recently used plans within cache_limit() bytes, and the most recently used
// plan alone when it passes the limit but takes at most an eighth of physical memory (a limit of
// 0 keeps none); a plan dropped from it lives on while a caller holds it. A thread that asks
// again for the plan it was given last, while no lookup has changed the cache since, takes it
// without the cache's lock, the cache left as the lookup would leave it.
std::shared_ptr<const Plan> plan_for(std::uint32_t n, Direction direction) noexcept;

std::uint32_t plan_count(const Plan& plan) noexcept;
Direction plan_direction(const Plan& plan) noexcept;
// Bytes the plan holds.
std::size_t plan_bytes(const Plan& plan) noexcept;
// True when the plan runs the exact kernels (n too small for a level).
bool plan_is_exact(const Plan& plan) noexcept;

// output = D input (dct2dlt) or N input (dlt2dct) for the plan's n: input holds n doubles, only
// read; output holds n doubles, only written; they must not overlap.
bool apply(const Plan& plan, const double* input, double* output, const ParallelFor& parallel = {}) noexcept;

// apply to `count` vectors laid out as given. Each output vector has exactly the bits apply would
// give for its input vector alone. No output element may share memory with another or with the
// input. Vectors are taken sixteen at a time (a last group of 8 to 15 as one, fewer one by one),
// so that every product with a table serves sixteen vectors; the workspace of a group is about
// 43 n doubles. Counts n above about 390000 (where that would pass 128 MiB) go one vector at a
// time. One vector's workspace is about 3.3 n doubles. Freed workspaces are kept for reuse (at
// most four, within a quarter of the cache limit, one set per process as the cache) until
// clear_cache.
bool apply_batch(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
                 BatchLayout output_layout, const ParallelFor& parallel = {}) noexcept;

// plan_for and apply in one step.
bool dct2dlt(std::uint32_t n, const double* input, double* output, const ParallelFor& parallel = {}) noexcept;
bool dlt2dct(std::uint32_t n, const double* input, double* output, const ParallelFor& parallel = {}) noexcept;

// The name of the instruction set the steps run on: the path of the target in force
// (kavo/target/target.h), the portable steps standing for the reference target. Every one gives
// the same bits.
const char* step_target() noexcept;

// The cache of plan_for. Lowering the limit drops least recently used plans at once; both
// functions also free the workspaces kept for reuse.
inline constexpr std::size_t default_cache_limit = std::size_t{256} << 20;
void set_cache_limit(std::size_t bytes) noexcept;
std::size_t cache_limit() noexcept;
std::size_t cache_bytes() noexcept;  // bytes of the plans held now
void clear_cache() noexcept;
// The plans plan_for has made so far (found in the cache: not counted), for tests of the cache.
std::size_t plans_made() noexcept;

}  // namespace kavo::fmm

#endif  // KAVO_FMM_FMM_H
