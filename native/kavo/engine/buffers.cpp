// The buffer cache (buffers.h): a few free buffers under one mutex, one cache per process (a
// process made by fork starts one of its own, support/per_process.h).
#include "kavo/engine/buffers.h"

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "kavo/support/per_process.h"

namespace kavo::engine {
namespace {

struct Cache {
  explicit Cache(pid_t owner) : pid(owner) {}
  const pid_t pid;
  std::mutex mutex;
  support::Doubles slots[16];
  std::size_t held = 0;  // doubles in the slots
};

std::atomic<Cache*> current_cache{nullptr};

// The smallest free buffer of at least `count` doubles, taken out of the cache; null if none.
support::Doubles take(std::size_t count) noexcept {
  Cache* cache = support::this_process(current_cache);
  if (cache == nullptr) return {};
  const std::lock_guard<std::mutex> lock(cache->mutex);
  support::Doubles* best = nullptr;
  for (support::Doubles& slot : cache->slots)
    if (slot && slot.size() >= count && (best == nullptr || slot.size() < best->size())) best = &slot;
  if (best == nullptr) return {};
  cache->held -= best->size();
  return std::move(*best);
}

// Keeps a buffer in the cache if it fits, putting out smaller ones to make room; frees the rest.
void give(support::Doubles memory) noexcept {
  Cache* cache = support::this_process(current_cache);
  const std::size_t size = memory.size();
  if (cache == nullptr || size * sizeof(double) > kept_bytes) return;
  const std::lock_guard<std::mutex> lock(cache->mutex);
  for (;;) {
    support::Doubles* smallest = nullptr;
    for (support::Doubles& slot : cache->slots) {
      if (!slot && (cache->held + size) * sizeof(double) <= kept_bytes) {
        slot = std::move(memory);
        cache->held += size;
        return;
      }
      if (slot && (smallest == nullptr || slot.size() < smallest->size())) smallest = &slot;
    }
    if (smallest == nullptr || smallest->size() >= size) return;
    cache->held -= smallest->size();
    *smallest = support::Doubles();
  }
}

}  // namespace

Lease::Lease(std::size_t count) noexcept : memory_(take(count)) {
  if (!memory_) memory_ = support::Doubles(count);
}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (memory_) give(std::move(memory_));
    memory_ = std::move(other.memory_);
  }
  return *this;
}

Lease::~Lease() {
  if (memory_) give(std::move(memory_));
}

}  // namespace kavo::engine
