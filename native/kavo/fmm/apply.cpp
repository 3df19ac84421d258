// Applying a plan: the steps of steps.h in three phases over T aligned ranges of the parity
// indices (T a power of two, about 4 per worker; 1 for one worker):
//   1. in parallel, range by range, depth first in blocks of 8 finest chunks: the input split by
//      parity (scaled by the column index for D), the leaves, and the moments of every chunk
//      that lies within the range;
//   2. on the calling thread: the moments of the chunks larger than a range, and the
//      coefficients of the row chunks larger than a range (a few blocks of the coarsest levels);
//   3. in parallel, range by range, strip by strip: the coefficients of the row chunks that start
//      at the strip, the strip's rows (far field, then near field) and its output.
// Each value is made by exactly one step in one order (steps_impl.h), so the result does not
// depend on T, on the order of the tasks or on which thread ran what.
//
// Phase 1 also sees whether the steps can take each vector as it is (range.h), from the sums of
// |x_j| of each block, made as the block is gathered, while it is in cache. A vector they cannot
// take is done again alone through a copy: one vector at once after phase 1; one in a tile after
// the tile, which the others of the tile finish with their own bits. A kernel plan's vectors
// (kernel.h) are taken as they are, unchecked.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/kernel.h"
#include "kavo/fmm/plan.h"
#include "kavo/fmm/range.h"
#include "kavo/fmm/target.h"
#include "kavo/fmm/workspace.h"
#include "kavo/kernels/kernels.h"

namespace kavo::fmm {
namespace {

using detail::Geometry;
using detail::PlanData;
using detail::Steps;
using detail::u64;
using detail::Vectors;
using detail::Work;

// Tiles while their workspace stays within this; one vector at a time beyond.
constexpr std::size_t tile_workspace_limit = std::size_t{128} << 20;

// A workspace and the arrays of Work laid out in it.
struct Arrays {
  explicit Arrays(u64 doubles) noexcept : memory(doubles) {}
  detail::Workspace memory;
  Work work;
  u64 scratch_per_task = 0;
  double* sums = nullptr;  // per task, the sums of |x_j| of each vector (range.h)
};

// x, the moments of all levels and the coefficients of all but the finest; per task the finest
// coefficients of one strip, y of a strip, which goes out as soon as it is done, and for a tile
// the near-field entries of a strip; last, per task, the sums of |x_j| (after the rest, so that
// they move nothing from its alignment).
struct Sizes {
  u64 vectors, moments, coefficients, sums, per_task;
};

Sizes sizes_of(const Geometry& g, unsigned width) noexcept {
  const u64 stride = detail::chunk_stride(width), s = g.s;
  const u64 entries = width == 1 ? 0 : s * (2 * s + detail::lanes);
  return {2 * g.half * width, detail::chunk_base(g.levels) * stride, detail::chunk_base(g.levels - 1) * stride, width,
          stride + entries + 2 * s * width};
}

u64 workspace_doubles(const Geometry& g, unsigned width, u64 tasks) noexcept {
  const Sizes z = sizes_of(g, width);
  return z.vectors + z.moments + z.coefficients + tasks * (z.sums + z.per_task);
}

// Lays out a workspace made with workspace_doubles(g, width, tasks) doubles; false if it is empty.
bool lay_out(Arrays& ws, const Geometry& g, unsigned width, u64 tasks) noexcept {
  double* at = ws.memory.get();
  if (at == nullptr) return false;
  const Sizes z = sizes_of(g, width);
  ws.scratch_per_task = z.per_task;
  Work& work = ws.work;
  work.width = width;
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    work.x[sigma] = at;
    at += g.half * width;
  }
  work.w = at;
  at += z.moments;
  work.c = at;
  at += z.coefficients;
  work.scratch = at;
  ws.sums = at + tasks * z.per_task;
  return true;
}

u64 tasks_for(const Geometry& g, unsigned workers) noexcept {
  if (workers <= 1) return 1;
  const u64 wanted = 4 * u64{workers};
  const u64 most = std::max<u64>(detail::finest_chunks(g) / 4, 1);
  u64 tasks = 1;
  while (tasks < wanted && tasks < most) tasks *= 2;
  return tasks;
}

// One tile (or one vector) on its way through the phases.
struct Job {
  const PlanData* p;
  const Steps* steps;
  Work work;
  u64 scratch_per_task;
  u64 tasks;
  u64 per_task;  // finest chunks (strips) per task
  Vectors v;
  int phase;
  double* sums;  // per task, the sums of |x_j| of each vector; null: not wanted
};

// Index j as a double (through a signed integer, which converts in one instruction).
double as_double(u64 j) noexcept { return static_cast<double>(static_cast<std::int64_t>(j)); }

// One contiguous vector: a plain deinterleave.
void gather_one(const Job& job, u64 nu0, u64 nu1) noexcept {
  const PlanData& p = *job.p;
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    double* x = job.work.x[sigma];
    const double* in = job.v.in + sigma;
    const u64 end = std::min(nu1, p.g.count[sigma]);
    if (p.direction == 0) {
      for (u64 nu = nu0; nu < end; ++nu) x[nu] = as_double(2 * nu + sigma) * in[2 * nu];
    } else {
      for (u64 nu = nu0; nu < end; ++nu) x[nu] = in[2 * nu];
    }
    for (u64 nu = std::max(nu0, end); nu < nu1; ++nu) x[nu] = 0.0;
  }
}

// One vector, anywhere: element j at in[j * in_element].
void gather(const Job& job, u64 nu0, u64 nu1) noexcept {
  if (job.work.width != 1) {
    job.steps->gather_tile(*job.p, job.work, job.v, nu0, nu1);
    return;
  }
  if (job.v.in_element == 1) {
    gather_one(job, nu0, nu1);
    return;
  }
  const PlanData& p = *job.p;
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    double* x = job.work.x[sigma];
    const u64 end = std::min(nu1, p.g.count[sigma]);
    for (u64 nu = nu0; nu < end; ++nu) {
      const u64 j = 2 * nu + sigma;
      const double value = job.v.in[static_cast<std::ptrdiff_t>(j) * job.v.in_element];
      x[nu] = p.direction == 0 ? as_double(j) * value : value;
    }
    for (u64 nu = std::max(nu0, end); nu < nu1; ++nu) x[nu] = 0.0;
  }
}

// N: b = y. D: a_i = b_i / w(i) - (2i + 1) y_i.
void scatter_one(const Job& job, const Work& work, u64 mu0, u64 mu1) noexcept {
  const PlanData& p = *job.p;
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    const double* y = work.y[sigma];
    double* out = job.v.out + sigma;
    const u64 end = std::min(mu1, p.g.count[sigma]);
    if (p.direction == 1) {
      for (u64 mu = mu0; mu < end; ++mu) out[2 * mu] = y[mu - work.y_first];
      continue;
    }
    const double* in = job.v.in + sigma;
    const double* diagonal = p.diagonal + sigma;
    for (u64 mu = mu0; mu < end; ++mu)
      out[2 * mu] = diagonal[2 * mu] * in[2 * mu] - as_double(4 * mu + 2 * sigma + 1) * y[mu - work.y_first];
  }
}

// The rows [mu0, mu1) from y, whose first row is work.y_first.
void scatter(const Job& job, const Work& work, u64 mu0, u64 mu1) noexcept {
  if (work.width != 1) {
    job.steps->scatter_tile(*job.p, work, job.v, mu0, mu1);
    return;
  }
  if (job.v.in_element == 1 && job.v.out_element == 1) {
    scatter_one(job, work, mu0, mu1);
    return;
  }
  const PlanData& p = *job.p;
  const std::ptrdiff_t ies = job.v.in_element, oes = job.v.out_element;
  for (unsigned sigma = 0; sigma < 2; ++sigma) {
    const double* y = work.y[sigma];
    const u64 end = std::min(mu1, p.g.count[sigma]);
    for (u64 mu = mu0; mu < end; ++mu) {
      const u64 i = 2 * mu + sigma;
      double& to = job.v.out[static_cast<std::ptrdiff_t>(i) * oes];
      const double sum = y[mu - work.y_first];
      to = p.direction == 1
               ? sum
               : p.diagonal[i] * job.v.in[static_cast<std::ptrdiff_t>(i) * ies] - as_double(2 * i + 1) * sum;
    }
  }
}

// Phase 1 for one task: depth first, in blocks of up to 8 finest chunks, so that what a block
// makes is used again while it is in cache: its input, its leaves, and the moments of the chunks
// within it; then the moments of the chunks larger than a block and within the task's range.
// A chunk at depth d (level L - 1 - d) covers 2^d finest chunks; upward(L - d) makes them.
void columns(const Job& job, u64 task) noexcept {
  const PlanData& p = *job.p;
  const u64 s = p.g.s, c0 = task * job.per_task, c1 = c0 + job.per_task;
  const u64 block = std::min<u64>(job.per_task, 8);
  double* sums = job.sums == nullptr ? nullptr : job.sums + task * job.work.width;
  if (sums != nullptr) std::fill(sums, sums + job.v.count, 0.0);
  const auto up = [&](unsigned d, u64 from, u64 to) {  // the chunks at depth d over [from, to)
    const u64 first = std::max<u64>(from >> d, 2), last = to >> d;
    if (last > first) job.steps->upward(p, job.work, p.g.levels - d, first, last);
  };
  for (u64 b0 = c0; b0 < c1; b0 += block) {
    if (sums != nullptr)
      detail::add_magnitudes(job.v.in, job.v.in_vector, job.v.in_element, job.v.count, std::min<u64>(2 * b0 * s, p.g.n),
                             std::min<u64>(2 * (b0 + block) * s, p.g.n), sums);
    gather(job, b0 * s, (b0 + block) * s);
    if (b0 + block > 2) job.steps->leaves(p, job.work, std::max<u64>(b0, 2), b0 + block);
    for (unsigned d = 1; (u64{1} << d) <= block && d < p.g.levels; ++d) up(d, b0, b0 + block);
  }
  for (unsigned d = 1; (u64{1} << d) <= job.per_task && d < p.g.levels; ++d)
    if ((u64{1} << d) > block) up(d, c0, c1);
}

void coarse(const Job& job) noexcept {
  const PlanData& p = *job.p;
  for (unsigned level = p.g.levels - 1; level >= 1; --level) {
    const u64 count = detail::chunk_count(level - 1);
    if (count < job.tasks) job.steps->upward(p, job.work, level, 2, count);
  }
  for (unsigned level = 0; level + 1 < p.g.levels; ++level) {
    const u64 count = detail::chunk_count(level);
    if (count >= job.tasks) break;
    job.steps->downward(p, job.work, level, 0, count - 2);
  }
}

// Phase 3 for one task, strip by strip: the coefficients of every row chunk that starts at the
// strip and lies within the task's range (coarsest first, so that each finds its parent done), the
// strip's finest coefficients, its rows, and its output.
void rows(const Job& job, u64 task) noexcept {
  const PlanData& p = *job.p;
  const unsigned finest = p.g.levels - 1;
  const u64 s = p.g.s, strips = detail::finest_chunks(p.g);
  Work work = job.work;
  double* own = work.scratch + task * job.scratch_per_task;
  work.finest = own;
  work.y[0] = own + detail::chunk_stride(work.width);
  work.y[1] = work.y[0] + s * work.width;
  work.scratch = work.y[1] + s * work.width;
  const u64 t0 = task * job.per_task, t1 = t0 + job.per_task;
  for (u64 t = t0; t < t1; ++t) {
    // Level g's row chunk r covers the strips [r 2^(L-1-g), (r+1) 2^(L-1-g)).
    for (unsigned level = 0; level < finest; ++level) {
      const unsigned depth = finest - level;
      const u64 r = t >> depth;
      if ((u64{1} << depth) > job.per_task || (r << depth) != t || r + 2 >= detail::chunk_count(level)) continue;
      job.steps->downward(p, job.work, level, r, r + 1);
    }
    if (t + 2 < strips) job.steps->downward(p, work, finest, t, t + 1);
    work.y_first = t * s;
    job.steps->strip(p, work, t);
    scatter(job, work, t * s, (t + 1) * s);
  }
}

void phase_body(void* context, std::size_t index) noexcept {
  const Job& job = *static_cast<const Job*>(context);
  if (job.phase == 0) columns(job, index);
  else rows(job, index);
}

void run_all(const ParallelFor& parallel, std::size_t count, ParallelFor::Body body, void* context) noexcept {
  if (parallel.run == nullptr || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(context, i);
    return;
  }
  parallel.run(parallel.context, count, body, context);
}

// The phases for a tile (or one vector). With `ordinary`, phase 1 also finds whether the steps
// can take each vector as it is, ordinary[i] for vector i; one vector that they cannot take
// stops there.
void run_tile(const Plan& plan, const Arrays& ws, u64 tasks, const Vectors& v, const ParallelFor& parallel,
              bool* ordinary = nullptr) noexcept {
  const PlanData& p = plan.data;
  double* sums = ordinary == nullptr ? nullptr : ws.sums;
  Job job{&p, &detail::steps(), ws.work, ws.scratch_per_task, tasks, detail::finest_chunks(p.g) / tasks, v, 0, sums};
  run_all(parallel, tasks, phase_body, &job);
  if (ordinary != nullptr) {
    for (unsigned i = 0; i < v.count; ++i) {
      double sum = 0;
      for (u64 t = 0; t < tasks; ++t) sum += ws.sums[t * ws.work.width + i];
      ordinary[i] = detail::ordinary_sum(sum, p.g.n);
    }
    if (ws.work.width == 1 && !ordinary[0]) return;
  }
  coarse(job);
  job.phase = 1;
  run_all(parallel, tasks, phase_body, &job);
}

// One vector that the steps cannot take as it is (range.h), through a copy; ws for one vector.
// False when the copy's memory cannot be had.
bool run_unusual(const Plan& plan, const Arrays& ws, u64 tasks, const Vectors& v,
                 const ParallelFor& parallel) noexcept {
  const std::unique_ptr<double[]> copy(new (std::nothrow) double[plan.n]);
  if (!copy) return false;
  const detail::Prepared prepared = detail::prepare(v.in, v.in_element, plan.n, copy.get());
  Vectors inner = v;
  inner.in = copy.get();
  inner.in_element = 1;
  run_tile(plan, ws, tasks, inner, parallel);
  detail::finish(plan.data.direction, prepared, v.in, v.in_element, v.out, v.out_element, plan.n);
  return true;
}

// One vector, as it is when the steps can take it (or, not `checked`, when the caller says so).
bool run_one(const Plan& plan, const Arrays& ws, u64 tasks, const Vectors& v, const ParallelFor& parallel,
             bool checked) noexcept {
  bool ordinary = true;
  run_tile(plan, ws, tasks, v, parallel, checked ? &ordinary : nullptr);
  return ordinary || run_unusual(plan, ws, tasks, v, parallel);
}

// A tile, and then again alone each of its vectors that the steps cannot take as it is.
bool run_tile_of(const Plan& plan, const Arrays& ws, u64 tasks, const Vectors& v, const ParallelFor& parallel,
                 bool checked) noexcept {
  if (!checked) {
    run_tile(plan, ws, tasks, v, parallel);
    return true;
  }
  bool ordinary[detail::tile];
  run_tile(plan, ws, tasks, v, parallel, ordinary);
  std::unique_ptr<Arrays> one;
  for (unsigned i = 0; i < v.count; ++i) {
    if (ordinary[i]) continue;
    if (one == nullptr) {
      one.reset(new (std::nothrow) Arrays(workspace_doubles(plan.data.g, 1, tasks)));
      if (one == nullptr || !lay_out(*one, plan.data.g, 1, tasks)) return false;
    }
    Vectors alone = v;
    alone.in += static_cast<std::ptrdiff_t>(i) * v.in_vector;
    alone.out += static_cast<std::ptrdiff_t>(i) * v.out_vector;
    alone.count = 1;
    if (!run_unusual(plan, *one, tasks, alone, parallel)) return false;
  }
  return true;
}

using ExactKernel = void (*)(std::uint32_t, const double*, double*) noexcept;

ExactKernel exact_kernel(const Plan& plan) noexcept {
  return plan.direction == Direction::dct2dlt ? kavo::dct2dlt_kernel : kavo::dlt2dct_kernel;
}

// The exact kernels on each vector of a batch, copying through a buffer where a vector is not
// contiguous; tasks of whole vectors.
struct ExactBatch {
  ExactKernel kernel;
  std::uint32_t n;
  std::size_t count, per_task;
  const double* in;
  BatchLayout in_layout;
  double* out;
  BatchLayout out_layout;
  std::atomic<bool> failed{false};
};

void exact_body(void* context, std::size_t task) noexcept {
  ExactBatch& batch = *static_cast<ExactBatch*>(context);
  const std::size_t n = batch.n;
  const bool direct = batch.in_layout.element_stride == 1 && batch.out_layout.element_stride == 1;
  std::unique_ptr<double[]> buffer;
  if (!direct) {
    buffer.reset(new (std::nothrow) double[2 * n]);
    if (!buffer) {
      batch.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
  const std::size_t v1 = std::min(batch.count, (task + 1) * batch.per_task);
  for (std::size_t v = task * batch.per_task; v < v1; ++v) {
    const double* in = batch.in + static_cast<std::ptrdiff_t>(v) * batch.in_layout.vector_stride;
    double* out = batch.out + static_cast<std::ptrdiff_t>(v) * batch.out_layout.vector_stride;
    if (direct) {
      batch.kernel(batch.n, in, out);
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) buffer[j] = in[static_cast<std::ptrdiff_t>(j) * batch.in_layout.element_stride];
    batch.kernel(batch.n, buffer.get(), buffer.get() + n);
    for (std::size_t j = 0; j < n; ++j)
      out[static_cast<std::ptrdiff_t>(j) * batch.out_layout.element_stride] = buffer[n + j];
  }
}

bool apply_exact_batch(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout,
                       double* output, BatchLayout output_layout, const ParallelFor& parallel) noexcept {
  const std::size_t tasks = std::min<std::size_t>(count, 4 * std::max(parallel.workers, 1u));
  ExactBatch batch{exact_kernel(plan), plan.n, count,        (count + tasks - 1) / tasks, input,
                   input_layout,       output, output_layout};
  run_all(parallel, (count + batch.per_task - 1) / batch.per_task, exact_body, &batch);
  return !batch.failed.load(std::memory_order_relaxed);
}

// apply_batch, and with `checked` false apply_kernel: the steps take every vector as it is.
bool run_batch(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
               BatchLayout output_layout, const ParallelFor& parallel, bool checked) noexcept {
  if (count == 0 || plan.n == 0) return true;
  if (plan_is_exact(plan)) return apply_exact_batch(plan, count, input, input_layout, output, output_layout, parallel);
  const Geometry& g = plan.data.g;
  const u64 tasks = tasks_for(g, parallel.workers);
  const auto vectors_at = [&](std::size_t v, unsigned in_tile) {
    return Vectors{input + static_cast<std::ptrdiff_t>(v) * input_layout.vector_stride,
                   input_layout.vector_stride,
                   input_layout.element_stride,
                   output + static_cast<std::ptrdiff_t>(v) * output_layout.vector_stride,
                   output_layout.vector_stride,
                   output_layout.element_stride,
                   in_tile};
  };
  // Whole tiles, and a last part tile when it has at least half a tile; the rest one by one.
  std::size_t v = 0;
  if (count >= detail::tile / 2 && workspace_doubles(g, detail::tile, tasks) * sizeof(double) <= tile_workspace_limit) {
    Arrays ws(workspace_doubles(g, detail::tile, tasks));
    if (!lay_out(ws, g, detail::tile, tasks)) return false;
    while (count - v >= detail::tile / 2) {
      const auto in_tile = static_cast<unsigned>(std::min<std::size_t>(detail::tile, count - v));
      if (!run_tile_of(plan, ws, tasks, vectors_at(v, in_tile), parallel, checked)) return false;
      v += in_tile;
    }
  }
  if (v == count) return true;
  Arrays ws(workspace_doubles(g, 1, tasks));
  if (!lay_out(ws, g, 1, tasks)) return false;
  for (; v < count; ++v)
    if (!run_one(plan, ws, tasks, vectors_at(v, 1), parallel, checked)) return false;
  return true;
}

}  // namespace

bool apply(const Plan& plan, const double* input, double* output, const ParallelFor& parallel) noexcept {
  if (plan_is_exact(plan)) {
    exact_kernel(plan)(plan.n, input, output);
    return true;
  }
  const u64 tasks = tasks_for(plan.data.g, parallel.workers);
  Arrays ws(workspace_doubles(plan.data.g, 1, tasks));
  if (!lay_out(ws, plan.data.g, 1, tasks)) return false;
  return run_one(plan, ws, tasks, Vectors{input, 0, 1, output, 0, 1, 1}, parallel, !plan.kernel);
}

bool apply_batch(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
                 BatchLayout output_layout, const ParallelFor& parallel) noexcept {
  return run_batch(plan, count, input, input_layout, output, output_layout, parallel, !plan.kernel);
}

bool apply_kernel(const Plan& plan, std::size_t count, const double* input, BatchLayout input_layout, double* output,
                  BatchLayout output_layout, const ParallelFor& parallel) noexcept {
  return run_batch(plan, count, input, input_layout, output, output_layout, parallel, false);
}

bool dct2dlt(std::uint32_t n, const double* input, double* output, const ParallelFor& parallel) noexcept {
  const std::shared_ptr<const Plan> plan = plan_for(n, Direction::dct2dlt);
  return plan != nullptr && apply(*plan, input, output, parallel);
}

bool dlt2dct(std::uint32_t n, const double* input, double* output, const ParallelFor& parallel) noexcept {
  const std::shared_ptr<const Plan> plan = plan_for(n, Direction::dlt2dct);
  return plan != nullptr && apply(*plan, input, output, parallel);
}

}  // namespace kavo::fmm
