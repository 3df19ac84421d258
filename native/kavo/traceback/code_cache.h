// The process-wide cache of traceback code objects, shared by every thread and every interpreter.
//
// Internal to kavo_traceback; the unit tests include it to drive the cache directly. Nothing here
// is reachable from Python.
//
// The table is guarded by one access counter on which nobody waits. Its low 31 bits count the
// readers inside; its top bit says that a writer holds the table. A reader adds 1 and, if the
// writer bit was set, leaves at once (a miss). A writer claims the table by compare-and-swap
// from 0 to the writer bit, so it never overlaps a reader or another writer, and gives up (does
// not cache) when the swap fails.
#ifndef KAVO_TRACEBACK_CODE_CACHE_H
#define KAVO_TRACEBACK_CODE_CACHE_H

#include <Python.h>

#include <atomic>
#include <cstdint>

namespace kavo::traceback::detail {

// What an entry code object is made for. The names are static strings, compared by pointer
// first and then by content.
struct CodeKey {
  std::int32_t line;
  const char* function_name;
  const char* file_name;
};

struct CodeCacheEntry {
  PyCodeObject* code;  // strong; lives until the process ends
  CodeKey key;
};

// Sorted by (line, function name, file name), no two entries with the same key. Starts absent
// (entries == nullptr), gets room for `code_cache_growth` entries at the first insertion and
// grows by as many at a time. Entries are never removed.
struct CodeCache {
  std::int32_t count;
  std::int32_t capacity;
  CodeCacheEntry* entries;
};

inline constexpr std::int32_t code_cache_growth = 64;
inline constexpr std::int32_t code_cache_writer_bit = INT32_MIN;  // 0x80000000

extern CodeCache code_cache;
extern std::atomic<std::int32_t> code_cache_access;

// A new reference to the code object cached for `key`, or nullptr on a miss (also when a writer
// holds the table, and always for line 0). Needs an attached thread state; sets no exception.
PyCodeObject* cached_code(const CodeKey& key) noexcept;

// Caches `code` for `key` (a new reference goes to the table) if the table can be claimed at
// once; an entry already cached for `key` is kept. Gives up silently when readers or another
// writer are inside or the table cannot grow. Line 0 is never cached.
void cache_code(PyCodeObject* code, const CodeKey& key) noexcept;

}  // namespace kavo::traceback::detail

#endif  // KAVO_TRACEBACK_CODE_CACHE_H
