// Stopping a request between pieces of work (Request::should_stop). Internal to kavo_engine.
#ifndef KAVO_ENGINE_STOP_H
#define KAVO_ENGINE_STOP_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "kavo/engine/engine.h"

namespace kavo::engine {

// The most work of one piece of a request that can be stopped, in the terms of choice.h (0.1 to
// 0.17 ns each on one core in the one-dimensional kernels, about half that batched): 10 to 20 ms.
inline constexpr double piece_terms = double{1 << 27};

// The stop of one call, shared by its threads.
class Stop {
 public:
  explicit Stop(const Request& r) noexcept : ask_(r.should_stop), context_(r.stop_context) {
    if (ask_ != nullptr) next_ = std::chrono::steady_clock::now() + stop_interval;
  }
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Whether the call can be stopped at all, so that its work is cut into pieces.
  bool stoppable() const noexcept { return ask_ != nullptr; }

  // Before a piece of work, on the thread that is `participant` of the call's pool job (0: the
  // calling thread, which alone asks the request, when stop_interval has passed): whether the
  // call stops, and the piece is to be skipped.
  bool skip(unsigned participant) noexcept {
    if (ask_ == nullptr) return false;
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (participant != 0 || std::chrono::steady_clock::now() < next_) return false;
    if (ask_(context_)) {
      stopped_.store(true, std::memory_order_relaxed);
      return true;
    }
    next_ = std::chrono::steady_clock::now() + stop_interval;
    return false;
  }

  bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

  // The pieces to cut `terms` of work into, at most `most`: 1 when the call cannot be stopped.
  std::uint32_t pieces(double terms, std::uint32_t most) const noexcept {
    if (ask_ == nullptr || terms <= piece_terms) return 1;
    return static_cast<std::uint32_t>(
        std::clamp(terms / piece_terms + 1.0, 1.0, static_cast<double>(std::max(most, 1u))));
  }

  Outcome outcome() const noexcept { return stopped() ? Outcome::stopped : Outcome::done; }

 private:
  bool (*const ask_)(void*) noexcept;
  void* const context_;
  std::chrono::steady_clock::time_point next_{};  // read and written by the calling thread alone
  std::atomic<bool> stopped_{false};
};

}  // namespace kavo::engine

#endif  // KAVO_ENGINE_STOP_H
