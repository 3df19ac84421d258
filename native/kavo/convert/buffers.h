// Buffers of doubles for the engine, lent from a cache that the process keeps between calls, so
// that repeated conversions do not make the system fault fresh pages in each time (a megabyte of
// new pages costs about as much as converting 64 vectors of 1024 coefficients).
#ifndef KAVO_CONVERT_BUFFERS_H
#define KAVO_CONVERT_BUFFERS_H

#include <cstddef>

namespace kavo::convert {

// The most memory the cache keeps while no call uses it.
inline constexpr std::size_t kept_bytes = std::size_t{64} << 20;

// A buffer of at least `count` doubles, aligned to 64 bytes, its contents undefined; null when no
// memory is to be had. It goes back to the cache (or to the system) when the lease ends.
class Lease {
 public:
  Lease() noexcept = default;
  explicit Lease(std::size_t count) noexcept;
  Lease(Lease&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  double* get() const noexcept { return data_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  double* data_ = nullptr;
  std::size_t size_ = 0;  // doubles
};

}  // namespace kavo::convert

#endif  // KAVO_CONVERT_BUFFERS_H
