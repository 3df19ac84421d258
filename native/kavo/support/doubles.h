// Buffers of doubles, the memory of every conversion: 64-byte aligned (a cache line, and the
// widest vector the kernels load), and for large blocks on huge pages where the system gives them
// on request (a 100 MB plan otherwise costs more in page faults than in arithmetic). Never throws:
// a buffer that cannot be had is null, as is one larger than the machine's physical memory.
#ifndef KAVO_SUPPORT_DOUBLES_H
#define KAVO_SUPPORT_DOUBLES_H

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>

#include "kavo/support/per_process.h"

namespace kavo::support {

// Physical memory in bytes (0 when unknown), read once (into an atomic, not behind a static's
// guard: see per_process.h).
inline std::size_t physical_memory() noexcept {
  constexpr std::size_t unset = std::numeric_limits<std::size_t>::max();
  static constinit std::atomic<std::size_t> bytes{unset};
  return first_use(bytes, unset, [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages <= 0 || page <= 0 ? std::size_t{0} : static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
  });
}

// A buffer of doubles, uninitialised, owned until it is destroyed or moved from.
class Doubles {
 public:
  Doubles() noexcept = default;
  // `count` doubles (one when count is 0); null when they cannot be had.
  explicit Doubles(std::size_t count) noexcept;
  Doubles(Doubles&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Doubles& operator=(Doubles&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Doubles(const Doubles&) = delete;
  Doubles& operator=(const Doubles&) = delete;
  ~Doubles() { std::free(data_); }

  double* get() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }  // doubles; 0 when null
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  double* data_ = nullptr;
  std::size_t size_ = 0;
};

inline Doubles::Doubles(std::size_t count) noexcept {
  // Huge pages from 32 MB on; below that they measured slower (the system compacts memory for them).
  constexpr std::size_t huge = std::size_t{2} << 20, huge_from = std::size_t{32} << 20;
  if (count == 0) count = 1;
  const std::size_t memory = physical_memory();
  if (memory != 0 ? count > memory / sizeof(double) : count > std::numeric_limits<std::size_t>::max() / 16) return;
  const std::size_t bytes = count * sizeof(double);
  const std::size_t alignment = bytes >= huge_from ? huge : 64;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, (bytes + alignment - 1) / alignment * alignment) != 0) return;
#if defined(MADV_HUGEPAGE)
  if (alignment == huge) madvise(p, bytes / huge * huge, MADV_HUGEPAGE);  // a hint; failure is harmless
#endif
  data_ = static_cast<double*>(p);
  size_ = count;
}

}  // namespace kavo::support

#endif  // KAVO_SUPPORT_DOUBLES_H
