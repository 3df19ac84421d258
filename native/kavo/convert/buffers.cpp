// The buffer cache (buffers.h): a few free buffers under one mutex, one cache per process (a
// process made by fork starts one of its own, pool/per_process.h).
#include "kavo/convert/buffers.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "kavo/pool/per_process.h"

namespace kavo::convert {
namespace {

double* allocate(std::size_t count) noexcept {
  return static_cast<double*>(
      ::operator new[](std::max<std::size_t>(count, 1) * sizeof(double), std::align_val_t{64}, std::nothrow));
}

void release(double* data) noexcept { ::operator delete[](data, std::align_val_t{64}); }

struct Cache {
  explicit Cache(pid_t owner) : pid(owner) {}
  const pid_t pid;
  std::mutex mutex;
  struct Slot {
    double* data = nullptr;
    std::size_t size = 0;
  } slots[16];
  std::size_t held = 0;  // doubles in the slots
};

std::atomic<Cache*> current_cache{nullptr};

// The smallest free buffer of at least `count` doubles, taken out of the cache, or null.
double* take(std::size_t count, std::size_t& size) noexcept {
  Cache* cache = pool::this_process(current_cache);
  if (cache == nullptr) return nullptr;
  const std::lock_guard<std::mutex> lock(cache->mutex);
  Cache::Slot* best = nullptr;
  for (Cache::Slot& slot : cache->slots)
    if (slot.data != nullptr && slot.size >= count && (best == nullptr || slot.size < best->size)) best = &slot;
  if (best == nullptr) return nullptr;
  double* data = best->data;
  size = best->size;
  cache->held -= best->size;
  *best = {};
  return data;
}

// Keeps a buffer in the cache if it fits, putting out smaller ones to make room; frees the rest.
void give(double* data, std::size_t size) noexcept {
  Cache* cache = pool::this_process(current_cache);
  if (cache != nullptr && size * sizeof(double) <= kept_bytes) {
    const std::lock_guard<std::mutex> lock(cache->mutex);
    for (;;) {
      Cache::Slot* smallest = nullptr;
      for (Cache::Slot& slot : cache->slots) {
        if (slot.data == nullptr && (cache->held + size) * sizeof(double) <= kept_bytes) {
          slot = {data, size};
          cache->held += size;
          return;
        }
        if (slot.data != nullptr && (smallest == nullptr || slot.size < smallest->size)) smallest = &slot;
      }
      if (smallest == nullptr || smallest->size >= size) break;
      release(smallest->data);
      cache->held -= smallest->size;
      *smallest = {};
    }
  }
  release(data);
}

}  // namespace

Lease::Lease(std::size_t count) noexcept {
  data_ = take(count, size_);
  if (data_ == nullptr) {
    data_ = allocate(count);
    size_ = data_ != nullptr ? count : 0;
  }
}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) give(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
  }
  return *this;
}

Lease::~Lease() {
  if (data_ != nullptr) give(data_, size_);
}

}  // namespace kavo::convert
