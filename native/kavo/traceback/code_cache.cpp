// The process-wide cache of traceback code objects (see code_cache.h for the locking protocol).
#include "kavo/traceback/code_cache.h"

#include <cstdlib>
#include <cstring>

namespace kavo::traceback::detail {

constinit CodeCache code_cache = {0, 0, nullptr};
constinit std::atomic<std::int32_t> code_cache_access{0};

namespace {

int compare_texts(const char* a, const char* b) noexcept { return a == b ? 0 : std::strcmp(a, b); }

// Orders keys by line, then function name, then file name.
int compare_keys(const CodeKey& a, const CodeKey& b) noexcept {
  if (a.line != b.line) return a.line < b.line ? -1 : 1;
  if (int order = compare_texts(a.function_name, b.function_name)) return order;
  return compare_texts(a.file_name, b.file_name);
}

// Bisection: the first position whose key is not less than `key` (the count if there is none).
std::int32_t find_position(const CodeCache& cache, const CodeKey& key) noexcept {
  std::int32_t low = 0;
  std::int32_t high = cache.count;
  while (low < high) {
    std::int32_t middle = low + (high - low) / 2;
    if (compare_keys(cache.entries[middle].key, key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool holds_key(const CodeCache& cache, std::int32_t position, const CodeKey& key) noexcept {
  return position < cache.count && compare_keys(cache.entries[position].key, key) == 0;
}

// Makes room for one more entry. False (and the table as it was) when the allocation fails.
bool reserve_one(CodeCache& cache) noexcept {
  if (cache.count < cache.capacity) return true;
  std::int32_t capacity = cache.capacity + code_cache_growth;
  void* grown = std::realloc(cache.entries, sizeof(CodeCacheEntry) * std::size_t(capacity));
  if (!grown) return false;
  cache.entries = static_cast<CodeCacheEntry*>(grown);
  cache.capacity = capacity;
  return true;
}

// With the writer bit held.
void insert(CodeCache& cache, PyCodeObject* code, const CodeKey& key) noexcept {
  std::int32_t position = find_position(cache, key);
  // Another thread may have cached this key since our lookup: keep its code object, so that
  // every entry for one key in the life of the process shares the first one made.
  if (holds_key(cache, position, key)) return;
  if (!reserve_one(cache)) return;
  std::memmove(cache.entries + position + 1, cache.entries + position,
               sizeof(CodeCacheEntry) * std::size_t(cache.count - position));
  cache.entries[position] = {reinterpret_cast<PyCodeObject*>(Py_NewRef(code)), key};
  ++cache.count;
}

}  // namespace

PyCodeObject* cached_code(const CodeKey& key) noexcept {
  if (code_cache_access.fetch_add(1) < 0) {  // a writer holds the table
    code_cache_access.fetch_sub(1);
    return nullptr;
  }
  PyCodeObject* code = nullptr;
  if (key.line != 0 && code_cache.entries) {
    std::int32_t position = find_position(code_cache, key);
    if (holds_key(code_cache, position, key)) {
      code = reinterpret_cast<PyCodeObject*>(Py_NewRef(code_cache.entries[position].code));
    }
  }
  code_cache_access.fetch_sub(1);
  return code;
}

void cache_code(PyCodeObject* code, const CodeKey& key) noexcept {
  if (key.line == 0) return;
  std::int32_t idle = 0;
  if (!code_cache_access.compare_exchange_strong(idle, code_cache_writer_bit)) return;
  insert(code_cache, code, key);
  code_cache_access.fetch_add(code_cache_writer_bit);  // clears the writer bit
}

}  // namespace kavo::traceback::detail
