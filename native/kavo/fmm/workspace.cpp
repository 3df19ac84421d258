// The workspaces kept for reuse: up to four, within a bound of bytes (a quarter of the plan
// cache's limit), handed to the next apply that fits in one. One mutex; memory is allocated and
// freed outside it.
#include "kavo/fmm/workspace.h"

#include <mutex>
#include <new>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/plan.h"

namespace kavo::fmm::detail {
namespace {

struct Kept {
  double* memory;
  std::size_t size;  // doubles
};

struct Shelf {
  static constexpr int slots = 4;
  std::mutex mutex;
  Kept kept[slots] = {};
  std::size_t bytes = 0;
  std::size_t limit = default_cache_limit / 4;
};

Shelf& shelf() noexcept {  // never destroyed, as the plan cache
  alignas(Shelf) static unsigned char storage[sizeof(Shelf)];
  static Shelf* const instance = new (storage) Shelf;
  return *instance;
}

}  // namespace

Scratch::Scratch(std::size_t doubles) noexcept {
  Shelf& s = shelf();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    int best = -1;
    for (int i = 0; i < Shelf::slots; ++i)
      if (s.kept[i].memory != nullptr && s.kept[i].size >= doubles && (best < 0 || s.kept[i].size < s.kept[best].size))
        best = i;
    if (best >= 0) {
      memory_ = s.kept[best].memory;
      size_ = s.kept[best].size;
      s.kept[best] = {};
      s.bytes -= size_ * sizeof(double);
      return;
    }
  }
  memory_ = allocate_doubles(doubles);
  if (memory_ != nullptr) size_ = doubles;
}

Scratch::~Scratch() {
  if (memory_ == nullptr) return;
  Shelf& s = shelf();
  double* freed = memory_;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    const std::size_t bytes = size_ * sizeof(double);
    for (int i = 0; i < Shelf::slots && s.bytes + bytes <= s.limit; ++i)
      if (s.kept[i].memory == nullptr) {
        s.kept[i] = {memory_, size_};
        s.bytes += bytes;
        freed = nullptr;
        break;
      }
  }
  free_doubles(freed);
}

void limit_kept_workspaces(std::size_t bytes) noexcept {
  Shelf& s = shelf();
  Kept freed[Shelf::slots] = {};
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.limit = bytes;
    for (int i = 0; i < Shelf::slots; ++i) {
      freed[i] = s.kept[i];
      s.kept[i] = {};
    }
    s.bytes = 0;
  }
  for (const Kept& k : freed) free_doubles(k.memory);
}

}  // namespace kavo::fmm::detail
