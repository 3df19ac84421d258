// kavo::target: the instruction sets the kernels are written for, which of them this build and
// this processor run, and the one in force. Plain C++: no interpreter. Every library with paths
// per instruction set (the direct kernels, the batched kernels, the multipole steps) takes the
// list, the probe and the choice from here, so that one setting puts the whole package on one
// instruction set, and every path gives the same bits.
//
// The target in force is the best supported one, unless the environment variable
// KAVO_KERNEL_TARGET, read once at the first use, names a supported lower one: that lowers every
// library's path, so that each can be tried on one machine. A name of a target that this build or
// processor lacks leaves the best, silently; a name of no target leaves the best too and is kept
// for the caller to report (unknown_request).
#ifndef KAVO_TARGET_TARGET_H
#define KAVO_TARGET_TARGET_H

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "kavo/target/list.h"

namespace kavo::target {

// The target of a name, exactly as `name` writes it.
constexpr std::optional<Target> parse(std::string_view text) noexcept {
  for (Target t : all)
    if (text == name(t)) return t;
  return std::nullopt;
}

// Whether this build has the code of `t` and this processor, with its operating system, runs it.
bool supported(Target t) noexcept;
// The highest supported target.
Target best() noexcept;

// The rule by which the first use chooses the target in force: `requested` (null or empty when
// KAVO_KERNEL_TARGET is unset or empty) against the targets that run here (runs[index(t)]).
struct Choice {
  Target target;  // the requested target if it runs here and is not above the best, else the best
  bool unknown;   // whether `requested` names no target at all
};
Choice choose(const char* requested, const std::array<bool, count>& runs) noexcept;

// The choice made from the environment at the first use, and the value of KAVO_KERNEL_TARGET
// when it named no target (null otherwise), for the caller to report.
Choice environment_choice() noexcept;
const char* unknown_request() noexcept;

namespace detail {
// The target in force as its index, -1 until the first use. An atomic rather than a static with
// a guard: a process made by fork while another thread held that guard would wait on it for good.
inline constinit std::atomic<int> in_force{-1};
Target first_use() noexcept;
}  // namespace detail

// The target in force, in every thread (inline: every call of a kernel asks).
inline Target current() noexcept {
  const int t = detail::in_force.load(std::memory_order_relaxed);
  return t >= 0 ? all[static_cast<std::size_t>(t)] : detail::first_use();
}
// Puts `t` in force from now on, in every thread; false, and nothing changed, if it is not
// supported. For tests and benchmarks, which try every path in one process.
bool force(Target t) noexcept;
// Puts the environment's choice back in force.
void reset() noexcept;

// The entries table<Entry>(of)[index(t)] = of.template operator()<t>() for every target t whose
// code this build has, and Entry{} for the others: how a library lists its paths by target (of
// is a lambda []<Target t>() { ... }), without naming a target that the build lacks.
template <class Entry, class Of>
constexpr std::array<Entry, count> table(Of of) noexcept {
  return [&]<std::size_t... i>(std::index_sequence<i...>) {
    const auto entry = [&]<Target t>() -> Entry {
      if constexpr (compiled(t)) return of.template operator()<t>();
      else return Entry{};
    };
    return std::array<Entry, count>{entry.template operator()<all[i]>()...};
  }(std::make_index_sequence<count>{});
}

}  // namespace kavo::target

#endif  // KAVO_TARGET_TARGET_H
