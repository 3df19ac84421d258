// One object per process, made on first use and made afresh in a process made by fork: the child
// recognises its parent's object by the process id it records, and leaves it as it is (a mutex
// in it may have been held by a thread that the child does not have).
#ifndef KAVO_SUPPORT_PER_PROCESS_H
#define KAVO_SUPPORT_PER_PROCESS_H

#include <unistd.h>

#include <atomic>
#include <new>

namespace kavo::support {

// The object of this process in `slot`: T is made as T(pid) and has a member `pid`. Null only
// when memory ran out. The objects are never freed.
template <class T>
T* this_process(std::atomic<T*>& slot) noexcept {
  const pid_t pid = getpid();
  T* current = slot.load(std::memory_order_acquire);
  if (current != nullptr && current->pid == pid) return current;
  T* fresh = new (std::nothrow) T(pid);
  if (fresh == nullptr) return nullptr;
  // `current` is null or the parent's: replace it, unless another thread of ours was quicker.
  if (slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return current;
}

}  // namespace kavo::support

#endif  // KAVO_SUPPORT_PER_PROCESS_H
