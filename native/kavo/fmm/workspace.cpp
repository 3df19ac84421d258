// The workspaces kept for reuse: up to four, within a bound of bytes (a quarter of the plan
// cache's limit), handed to the next apply that fits in one. One mutex; memory is allocated and
// freed outside it.
#include "kavo/fmm/workspace.h"

#include <mutex>
#include <new>
#include <utility>

#include "kavo/fmm/fmm.h"

namespace kavo::fmm::detail {
namespace {

struct Shelf {
  static constexpr int slots = 4;
  std::mutex mutex;
  support::Doubles kept[slots];
  std::size_t bytes = 0;
  std::size_t limit = default_cache_limit / 4;
};

Shelf& shelf() noexcept {  // never destroyed, as the plan cache
  alignas(Shelf) static unsigned char storage[sizeof(Shelf)];
  static Shelf* const instance = new (storage) Shelf;
  return *instance;
}

}  // namespace

Workspace::Workspace(std::size_t doubles) noexcept {
  Shelf& s = shelf();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    support::Doubles* best = nullptr;
    for (support::Doubles& kept : s.kept)
      if (kept && kept.size() >= doubles && (best == nullptr || kept.size() < best->size())) best = &kept;
    if (best != nullptr) {
      memory_ = std::move(*best);
      s.bytes -= memory_.size() * sizeof(double);
      return;
    }
  }
  memory_ = support::Doubles(doubles);
}

Workspace::~Workspace() {
  if (!memory_) return;
  Shelf& s = shelf();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const std::size_t bytes = memory_.size() * sizeof(double);
  for (support::Doubles& kept : s.kept)
    if (!kept && s.bytes + bytes <= s.limit) {
      kept = std::move(memory_);
      s.bytes += bytes;
      return;
    }
  // memory_ is freed after the lock, when the members are destroyed.
}

void limit_kept_workspaces(std::size_t bytes) noexcept {
  Shelf& s = shelf();
  support::Doubles freed[Shelf::slots];
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.limit = bytes;
    for (int i = 0; i < Shelf::slots; ++i) freed[i] = std::move(s.kept[i]);
    s.bytes = 0;
  }
}

}  // namespace kavo::fmm::detail
