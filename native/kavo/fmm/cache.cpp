// The plan cache: most recently used first, within a bound on the plans' bytes, the most recently
// used plan kept alone beyond the bound while it takes at most an eighth of physical memory.
//
// One cache per process (support/per_process.h): a process made by fork starts with an empty
// cache of its own and never touches its parent's mutex, which another thread may have held at
// the fork. The limit is one atomic value, so a child keeps its parent's setting.
//
// The mutex guards the lists alone: plans are made outside it, so a long planning blocks no other
// lookup (two threads that ask for the same new plan at once may both make it; the first to
// finish is kept), and the plans it drops are freed after it is released.
#include <sys/types.h>

#include <atomic>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/plan.h"
#include "kavo/fmm/workspace.h"
#include "kavo/support/per_process.h"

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

// Whether a plan of `bytes` may stay alone in a cache whose limit it passes.
bool may_stay_alone(std::size_t bytes, std::size_t limit) noexcept {
  return limit > 0 && bytes <= detail::physical_memory() / 8;
}

struct Cache {
  explicit Cache(pid_t owner) noexcept : pid(owner) {}
  const pid_t pid;
  std::mutex mutex;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator> index;
  std::size_t bytes = 0;

  // With the mutex held: moves the least recently used plans to `dropped` (to be freed without
  // the mutex) until the rest take at most `limit` bytes, or are one plan that may stay alone.
  void drop_beyond(std::size_t limit, std::list<Entry>& dropped) noexcept {
    while (bytes > limit && !order.empty()) {
      if (order.size() == 1 && may_stay_alone(bytes, limit)) return;
      const auto last = std::prev(order.end());
      bytes -= plan_bytes(*last->plan);
      index.erase(last->key);
      dropped.splice(dropped.begin(), order, last);
    }
  }
};

std::atomic<Cache*> current_cache{nullptr};
// Set under the mutex of the process's cache; read without it.
std::atomic<std::size_t> limit{default_cache_limit};
std::atomic<std::size_t> made{0};

}  // namespace

std::shared_ptr<const Plan> plan_for(std::uint32_t n, Direction direction) noexcept {
  Cache* const c = support::this_process(current_cache);
  const Key key = key_of(n, direction);
  if (c != nullptr) {
    const std::lock_guard<std::mutex> lock(c->mutex);
    const auto found = c->index.find(key);
    if (found != c->index.end()) {
      c->order.splice(c->order.begin(), c->order, found->second);
      return found->second->plan;
    }
  }
  std::shared_ptr<const Plan> plan = make_plan(n, direction);
  if (plan == nullptr) return nullptr;
  made.fetch_add(1, std::memory_order_relaxed);
  if (c == nullptr) return plan;  // no memory for a cache: the plan goes uncached
  std::list<Entry> dropped;       // destroyed after the lock is released
  try {
    const std::lock_guard<std::mutex> lock(c->mutex);
    const auto found = c->index.find(key);
    if (found != c->index.end()) {
      c->order.splice(c->order.begin(), c->order, found->second);
      return found->second->plan;
    }
    const std::size_t size = plan_bytes(*plan), bound = limit.load(std::memory_order_relaxed);
    if (size > bound && !may_stay_alone(size, bound)) return plan;  // kept by no rule: drop nothing for it
    c->order.push_front(Entry{key, plan});
    try {
      c->index.emplace(key, c->order.begin());
    } catch (...) {
      c->order.pop_front();
      throw;
    }
    c->bytes += size;
    c->drop_beyond(bound, dropped);
  } catch (...) {  // no memory for the entry: the plan goes uncached
  }
  return plan;
}

void set_cache_limit(std::size_t bytes) noexcept {
  Cache* const c = support::this_process(current_cache);
  if (c == nullptr) {
    limit.store(bytes, std::memory_order_relaxed);
  } else {
    std::list<Entry> dropped;
    const std::lock_guard<std::mutex> lock(c->mutex);
    limit.store(bytes, std::memory_order_relaxed);
    c->drop_beyond(bytes, dropped);
  }
  detail::limit_kept_workspaces(bytes / 4);
}

std::size_t cache_limit() noexcept { return limit.load(std::memory_order_relaxed); }

std::size_t cache_bytes() noexcept {
  Cache* const c = support::this_process(current_cache);
  if (c == nullptr) return 0;
  const std::lock_guard<std::mutex> lock(c->mutex);
  return c->bytes;
}

void clear_cache() noexcept {
  Cache* const c = support::this_process(current_cache);
  if (c != nullptr) {
    std::list<Entry> dropped;
    const std::lock_guard<std::mutex> lock(c->mutex);
    c->drop_beyond(0, dropped);
  }
  detail::limit_kept_workspaces(cache_limit() / 4);
}

std::size_t plans_made() noexcept { return made.load(std::memory_order_relaxed); }

}  // namespace kavo::fmm
