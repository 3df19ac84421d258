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
//
// Each thread remembers the plan plan_for last gave it (the last plan): a call that asks for it
// again, while the list has not changed since, takes it without the mutex. The list's generation
// counts its changes (an entry moved to the front, added or dropped), so an unchanged generation
// means the plan is still the most recently used, which is all a lookup under the mutex would
// make it: the cache keeps the same plans in the same order either way. The thread holds the plan
// weakly, so a plan the cache drops is freed as before; a child made by fork, whose cache starts
// empty, recognises its parent's last plan by the process id.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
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

// The generation of the list (of this process's cache), changed under its mutex, read without it.
// It starts at 1: 0 stands for no entry in the cache.
std::atomic<std::uint64_t> generation{1};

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
    if (found->second != order.begin()) {
      order.splice(order.begin(), order, found->second);
      changed();
    }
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
      changed();
    }
  }

  // With the mutex held: the list has changed.
  static void changed() noexcept { generation.fetch_add(1, std::memory_order_release); }

  // With the mutex held: the generation now, when the object under `key` is the most recently used.
  static std::uint64_t now() noexcept { return generation.load(std::memory_order_relaxed); }
};

std::atomic<Cache*> current_cache{nullptr};
// Set under the mutex of the process's cache; read without it.
std::atomic<std::size_t> limit{default_cache_limit};
std::atomic<std::size_t> made{0};

// The object under `key` (a key of one of the two kinds), made by make() on a miss; null object:
// no memory. `kept`: the generation at which it was the most recently used object of the cache,
// or 0 when the cache does not hold it.
template <class Make>
Cached find_or_make(std::string_view key, const Make& make, std::uint64_t& kept) noexcept {
  kept = 0;
  Cache* const c = support::this_process(current_cache);
  if (c != nullptr) {
    const std::lock_guard<std::mutex> lock(c->mutex);
    if (const Cached* found = c->find(key)) {
      kept = Cache::now();
      return *found;
    }
  }
  Cached fresh = make();
  if (fresh.object == nullptr) return {};
  if (c == nullptr) return fresh;  // no memory for a cache: the object goes uncached
  std::list<Entry> dropped;        // destroyed after the lock is released
  try {
    std::list<Entry> entry;
    entry.push_back(Entry{std::string(key), fresh});
    const std::lock_guard<std::mutex> lock(c->mutex);
    if (const Cached* found = c->find(key)) {
      kept = Cache::now();
      return *found;
    }
    const std::size_t bound = limit.load(std::memory_order_relaxed);
    if (fresh.bytes > bound && !may_stay_alone(fresh.bytes, bound)) return fresh;  // kept by no rule: drop nothing
    c->index.emplace(std::string_view(entry.front().key), entry.begin());
    c->order.splice(c->order.begin(), entry);
    c->bytes += fresh.bytes;
    Cache::changed();
    c->drop_beyond(bound, dropped);  // never the new entry, the most recently used
    kept = Cache::now();
  } catch (...) {  // no memory for the entry: the object goes uncached
  }
  return fresh;
}

}  // namespace

namespace {

// The plan plan_for last gave this thread, while the cache held it.
struct LastPlan {
  std::weak_ptr<const Plan> plan;
  std::uint64_t generation = 0;  // of the cache, when the plan was its most recently used; 0: none
  pid_t pid = 0;
  std::uint32_t n = 0;
  Direction direction = Direction::dct2dlt;
};
thread_local LastPlan last_plan;

}  // namespace

std::shared_ptr<const Plan> plan_for(std::uint32_t n, Direction direction) noexcept {
  LastPlan& last = last_plan;
  if (last.n == n && last.direction == direction && last.generation == generation.load(std::memory_order_acquire) &&
      last.pid == support::process_id()) {
    if (std::shared_ptr<const Plan> plan = last.plan.lock()) return plan;
  }
  char key[1 + sizeof n + 1] = {plan_key};
  std::memcpy(key + 1, &n, sizeof n);
  key[1 + sizeof n] = direction == Direction::dlt2dct ? 1 : 0;
  std::uint64_t kept = 0;
  const Cached found = find_or_make(
      std::string_view(key, sizeof key),
      [&]() noexcept {
        std::shared_ptr<const Plan> plan = make_plan(n, direction);
        if (plan == nullptr) return Cached{};
        made.fetch_add(1, std::memory_order_relaxed);
        const std::size_t bytes = plan_bytes(*plan);
        return Cached{std::move(plan), bytes};
      },
      kept);
  std::shared_ptr<const Plan> plan = std::static_pointer_cast<const Plan>(found.object);
  if (kept == 0) {  // not held by the cache: not remembered
    last = LastPlan{};
    return plan;
  }
  last.plan = plan;
  last.generation = kept;
  last.pid = support::process_id();
  last.n = n;
  last.direction = direction;
  return plan;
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
  std::uint64_t kept = 0;
  return find_or_make(full, [&]() noexcept { return make(context); }, kept);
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
