// State that survives fork. A process made by fork has a copy of its parent's memory but only the
// thread that called fork: a mutex, or the guard of a function-local static, that another thread
// of the parent held at that moment stays held in the child for good. So every lock and cache of
// a conversion lives in one object per process (this_process), and every value worked out on
// first use is kept in an atomic (first_use) rather than behind a static's guard.
#ifndef KAVO_SUPPORT_PER_PROCESS_H
#define KAVO_SUPPORT_PER_PROCESS_H

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace kavo::support {

namespace detail {
// This process's id once known, 0 before; the handler that fork runs in the child resets it. It
// is kept only once the handler is registered (fork_handler 2), so a child never keeps its
// parent's.
inline std::atomic<pid_t> known_pid{0};
inline std::atomic<int> fork_handler{0};  // 0 none, 1 being registered, 2 registered, 3 refused
inline void forget_pid() noexcept { known_pid.store(0, std::memory_order_relaxed); }
}  // namespace detail

// getpid(), without a system call after the first: a conversion looks up several per-process
// objects, and the call costs about half a microsecond in some sandboxes. (A child made by a raw
// clone system call, which runs no fork handlers, is not told; fork() and Python's os.fork are.)
inline pid_t process_id() noexcept {
  const pid_t known = detail::known_pid.load(std::memory_order_relaxed);
  if (known != 0) return known;
  const pid_t pid = getpid();
  int state = 0;
  if (detail::fork_handler.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
    state = pthread_atfork(nullptr, nullptr, detail::forget_pid) == 0 ? 2 : 3;
    detail::fork_handler.store(state, std::memory_order_release);
  }
  if (state == 2 || detail::fork_handler.load(std::memory_order_acquire) == 2)
    detail::known_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

// One object per process, made on first use and made afresh in a process made by fork: the child
// recognises its parent's object by the process id it records, and leaves it as it is (a mutex
// in it may have been held by a thread that the child does not have).
//
// The object of this process in `slot`: T is made as T(pid) and has a member `pid`. Null only
// when memory ran out. The objects are never freed.
template <class T>
T* this_process(std::atomic<T*>& slot) noexcept {
  const pid_t pid = process_id();
  T* current = slot.load(std::memory_order_acquire);
  if (current != nullptr && current->pid == pid) return current;
  T* fresh = new (std::nothrow) T(pid);
  if (fresh == nullptr) return nullptr;
  // `current` is null or the parent's: replace it, unless another thread of ours was quicker.
  if (slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return current;
}

// The value in `slot`, worked out by make() on first use: `slot` starts as `unset`, a value that
// make() never returns. Threads that ask at once may each call make(); the first to finish is
// kept, so make() must give the same value each time (or any of its values must do). Make
// `slot` a namespace-scope or constant-initialised atomic, which needs no guard.
template <class T, class Make>
T first_use(std::atomic<T>& slot, T unset, Make make) noexcept {
  T value = slot.load(std::memory_order_acquire);
  if (value != unset) return value;
  const T made = make();
  if (slot.compare_exchange_strong(value, made, std::memory_order_acq_rel)) return made;
  return value;
}

}  // namespace kavo::support

#endif  // KAVO_SUPPORT_PER_PROCESS_H
