// The plan cache: most recently used first, within a bound on the plans' bytes. One mutex guards
// it; plans are made outside it, so a long planning blocks no other lookup (two threads that ask
// for the same new plan at once may both make it; the first to finish is kept).
#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/plan.h"
#include "kavo/fmm/workspace.h"

namespace kavo::fmm {
namespace {

using Key = std::uint64_t;  // n, and the direction in bit 32

Key key_of(std::uint32_t n, Direction direction) noexcept {
  return (static_cast<Key>(direction == Direction::dlt2dct) << 32) | n;
}

struct Entry {
  Key key;
  std::shared_ptr<const Plan> plan;
};

struct Cache {
  std::mutex mutex;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator> index;
  std::size_t bytes = 0;
  std::size_t limit = default_cache_limit;

  // With the mutex held.
  void drop_beyond(std::size_t bound) noexcept {
    while (bytes > bound && !order.empty()) {
      const Entry& last = order.back();
      bytes -= plan_bytes(*last.plan);
      index.erase(last.key);
      order.pop_back();
    }
  }
};

// Made in static storage and never destroyed, since threads may still ask for plans while the
// process exits; making it allocates nothing.
Cache& cache() noexcept {
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* const instance = new (storage) Cache;
  return *instance;
}

}  // namespace

std::shared_ptr<const Plan> plan_for(std::uint32_t n, Direction direction) noexcept {
  Cache& c = cache();
  const Key key = key_of(n, direction);
  {
    const std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.index.find(key);
    if (found != c.index.end()) {
      c.order.splice(c.order.begin(), c.order, found->second);
      return found->second->plan;
    }
  }
  std::shared_ptr<const Plan> plan = make_plan(n, direction);
  if (plan == nullptr) return nullptr;
  try {
    const std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.index.find(key);
    if (found != c.index.end()) {
      c.order.splice(c.order.begin(), c.order, found->second);
      return found->second->plan;
    }
    const std::size_t size = plan_bytes(*plan);
    if (size > c.limit) return plan;
    c.order.push_front(Entry{key, plan});
    try {
      c.index.emplace(key, c.order.begin());
    } catch (...) {
      c.order.pop_front();
      throw;
    }
    c.bytes += size;
    c.drop_beyond(c.limit);
  } catch (...) {  // no memory for the entry: the plan goes uncached
  }
  return plan;
}

void set_cache_limit(std::size_t bytes) noexcept {
  {
    Cache& c = cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    c.limit = bytes;
    c.drop_beyond(bytes);
  }
  detail::limit_kept_workspaces(bytes / 4);
}

std::size_t cache_limit() noexcept {
  Cache& c = cache();
  const std::lock_guard<std::mutex> lock(c.mutex);
  return c.limit;
}

std::size_t cache_bytes() noexcept {
  Cache& c = cache();
  const std::lock_guard<std::mutex> lock(c.mutex);
  return c.bytes;
}

void clear_cache() noexcept {
  std::size_t limit;
  {
    Cache& c = cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    c.drop_beyond(0);
    limit = c.limit;
  }
  detail::limit_kept_workspaces(limit / 4);
}

}  // namespace kavo::fmm
