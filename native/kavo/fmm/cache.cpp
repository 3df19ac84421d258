// The plan cache: most recently used first, within a bound on the objects' bytes, the most
// recently used object kept alone beyond the bound while it takes at most an eighth of physical
// memory. It holds the plans of plan_for and the objects of cached (kernel.h) in one list, under
// keys that start with a byte of their own (0 for plan_for: then n and the direction; 1 for
// cached: then the caller's bytes), so that the two never meet.
//
// One cache per process (support/per_process.h): a process made by fork starts with an empty
// cache of its own and never touches its parent's mutex, which another thread may have held at
// the fork. The limit is one atomic value, so a child keeps its parent's setting.
//
// The mutex guards the lists alone: objects are made outside it, so a long planning blocks no
// other lookup (two threads that ask for the same new object at once may both make it; the first
// to finish is kept), and the objects it drops are freed after it is released.
#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kavo/fmm/fmm.h"
#include "kavo/fmm/kernel.h"
#include "kavo/fmm/plan.h"
#include "kavo/fmm/workspace.h"
#include "kavo/support/per_process.h"

namespace kavo::fmm {
namespace {

constexpr char plan_key = 0, caller_key = 1;

struct Entry {
  std::string key;  // the index refers to it: a list node never moves
  Cached value;
};

// Whether an object of `bytes` may stay alone in a cache whose limit it passes.
bool may_stay_alone(std::size_t bytes, std::size_t limit) noexcept {
  return limit > 0 && bytes <= detail::physical_memory() / 8;
}

struct Cache {
  explicit Cache(pid_t owner) noexcept : pid(owner) {}
  const pid_t pid;
  std::mutex mutex;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  std::size_t bytes = 0;

  // With the mutex held: the entry under `key`, made the most recently used, or null.
  const Cached* find(std::string_view key) noexcept {
    const auto found = index.find(key);
    if (found == index.end()) return nullptr;
    order.splice(order.begin(), order, found->second);
    return &found->second->value;
  }

  // With the mutex held: moves the least recently used objects to `dropped` (to be freed without
  // the mutex) until the rest take at most `limit` bytes, or are one object that may stay alone.
  void drop_beyond(std::size_t limit, std::list<Entry>& dropped) noexcept {
    while (bytes > limit && !order.empty()) {
      if (order.size() == 1 && may_stay_alone(bytes, limit)) return;
      const auto last = std::prev(order.end());
      bytes -= last->value.bytes;
      index.erase(last->key);
      dropped.splice(dropped.begin(), order, last);
    }
  }
};

std::atomic<Cache*> current_cache{nullptr};
// Set under the mutex of the process's cache; read without it.
std::atomic<std::size_t> limit{default_cache_limit};
std::atomic<std::size_t> made{0};

// The object under `key` (a key of one of the two kinds), made by make() on a miss; null object:
// no memory.
template <class Make>
Cached find_or_make(std::string_view key, const Make& make) noexcept {
  Cache* const c = support::this_process(current_cache);
  if (c != nullptr) {
    const std::lock_guard<std::mutex> lock(c->mutex);
    if (const Cached* found = c->find(key)) return *found;
  }
  Cached fresh = make();
  if (fresh.object == nullptr) return {};
  if (c == nullptr) return fresh;  // no memory for a cache: the object goes uncached
  std::list<Entry> dropped;        // destroyed after the lock is released
  try {
    std::list<Entry> entry;
    entry.push_back(Entry{std::string(key), fresh});
    const std::lock_guard<std::mutex> lock(c->mutex);
    if (const Cached* found = c->find(key)) return *found;
    const std::size_t bound = limit.load(std::memory_order_relaxed);
    if (fresh.bytes > bound && !may_stay_alone(fresh.bytes, bound)) return fresh;  // kept by no rule: drop nothing
    c->index.emplace(std::string_view(entry.front().key), entry.begin());
    c->order.splice(c->order.begin(), entry);
    c->bytes += fresh.bytes;
    c->drop_beyond(bound, dropped);
  } catch (...) {  // no memory for the entry: the object goes uncached
  }
  return fresh;
}

}  // namespace

std::shared_ptr<const Plan> plan_for(std::uint32_t n, Direction direction) noexcept {
  char key[1 + sizeof n + 1] = {plan_key};
  std::memcpy(key + 1, &n, sizeof n);
  key[1 + sizeof n] = direction == Direction::dlt2dct ? 1 : 0;
  const Cached found = find_or_make(std::string_view(key, sizeof key), [&]() noexcept {
    std::shared_ptr<const Plan> plan = make_plan(n, direction);
    if (plan == nullptr) return Cached{};
    made.fetch_add(1, std::memory_order_relaxed);
    const std::size_t bytes = plan_bytes(*plan);
    return Cached{std::move(plan), bytes};
  });
  return std::static_pointer_cast<const Plan>(found.object);
}

Cached cached(const void* key, std::size_t key_bytes, Cached (*make)(const void* context) noexcept,
              const void* context) noexcept {
  std::string full;
  try {
    full.reserve(1 + key_bytes);
    full.push_back(caller_key);
    full.append(static_cast<const char*>(key), key_bytes);
  } catch (...) {  // std::bad_alloc
    return {};
  }
  return find_or_make(full, [&]() noexcept { return make(context); });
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
