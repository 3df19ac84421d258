// Buffers of doubles for the engine, lent from a cache that the process keeps between calls, so
// that repeated conversions do not make the system fault fresh pages in each time (a megabyte of
// new pages costs about as much as converting 64 vectors of 1024 coefficients).
#ifndef KAVO_ENGINE_BUFFERS_H
#define KAVO_ENGINE_BUFFERS_H

#include <cstddef>

#include "kavo/support/doubles.h"

namespace kavo::engine {

// The most memory the cache keeps while no call uses it.
inline constexpr std::size_t kept_bytes = std::size_t{64} << 20;

// A buffer of at least `count` doubles (support/doubles.h), its contents undefined; null when no
// memory is to be had. It goes back to the cache (or to the system) when the lease ends.
class Lease {
 public:
  Lease() noexcept = default;
  explicit Lease(std::size_t count) noexcept;
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  double* get() const noexcept { return memory_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(memory_); }

 private:
  support::Doubles memory_;
};

// The buffers of one thread: x, the gathered vectors, and y, their products.
struct Buffers {
  Lease x, y;
  // Leases `count` doubles for each that is wanted; false when one cannot be had.
  bool make(std::size_t count, bool want_x = true, bool want_y = true) noexcept {
    if (want_x) x = Lease(count);
    if (want_y) y = Lease(count);
    return (x || !want_x) && (y || !want_y);
  }
};

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_BUFFERS_H
