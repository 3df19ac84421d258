// The workspaces kept for reuse: up to four, within a bound of bytes (a quarter of the plan
// cache's limit), handed to the next apply that fits in one. One shelf per process, as the plan
// cache (support/per_process.h): a process made by fork starts with an empty shelf and never
// touches its parent's mutex. One mutex; memory is allocated and freed outside it.
#include "kavo/fmm/workspace.h"

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "kavo/fmm/fmm.h"
#include "kavo/support/per_process.h"

namespace kavo::fmm::detail {
namespace {

struct Shelf {
  explicit Shelf(pid_t owner) noexcept : pid(owner) {}
  static constexpr int slots = 4;
  const pid_t pid;
  std::mutex mutex;
  support::Doubles kept[slots];
  std::size_t bytes = 0;
};

std::atomic<Shelf*> current_shelf{nullptr};
// Set under the mutex of the process's shelf; read without it, so that a child keeps it.
std::atomic<std::size_t> kept_limit{default_cache_limit / 4};

}  // namespace

Workspace::Workspace(std::size_t doubles) noexcept {
  if (Shelf* const s = support::this_process(current_shelf)) {
    const std::lock_guard<std::mutex> lock(s->mutex);
    support::Doubles* best = nullptr;
    for (support::Doubles& kept : s->kept)
      if (kept && kept.size() >= doubles && (best == nullptr || kept.size() < best->size())) best = &kept;
    if (best != nullptr) {
      memory_ = std::move(*best);
      s->bytes -= memory_.size() * sizeof(double);
      return;
    }
  }
  memory_ = support::Doubles(doubles);
}

Workspace::~Workspace() {
  if (!memory_) return;
  Shelf* const s = support::this_process(current_shelf);
  if (s == nullptr) return;
  const std::lock_guard<std::mutex> lock(s->mutex);
  const std::size_t bytes = memory_.size() * sizeof(double);
  for (support::Doubles& kept : s->kept)
    if (!kept && s->bytes + bytes <= kept_limit.load(std::memory_order_relaxed)) {
      kept = std::move(memory_);
      s->bytes += bytes;
      return;
    }
  // memory_ is freed after the lock, when the members are destroyed.
}

void limit_kept_workspaces(std::size_t bytes) noexcept {
  Shelf* const s = support::this_process(current_shelf);
  if (s == nullptr) {
    kept_limit.store(bytes, std::memory_order_relaxed);
    return;
  }
  support::Doubles freed[Shelf::slots];
  const std::lock_guard<std::mutex> lock(s->mutex);
  kept_limit.store(bytes, std::memory_order_relaxed);
  for (int i = 0; i < Shelf::slots; ++i) freed[i] = std::move(s->kept[i]);
  s->bytes = 0;
}

}  // namespace kavo::fmm::detail
