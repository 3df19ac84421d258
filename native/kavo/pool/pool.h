// The package's thread pool: runs the indices of one job on several threads, the calling thread
// among them. Plain C++ with no Python dependency.
//
// - Started lazily: no thread exists before the first job that asks for more than one worker.
// - Grown to the largest number of workers any job has asked for (at most max_threads, the
//   calling thread included), never shrunk. Idle threads sleep on a condition variable.
// - Safe after fork: a child process finds no pool (its threads were not copied) and starts a new
//   one when it needs threads; it never waits for threads of its parent.
// - Touches no process-wide setting: the threads are started with every signal blocked, so that
//   signals keep going to the threads that expect them, and nothing else is changed.
// - Several threads may run jobs at the same time; each job gets threads as they come free. A job
//   always finishes, on its calling thread alone if need be (when no thread can be started).
#ifndef KAVO_POOL_POOL_H
#define KAVO_POOL_POOL_H

#include <cstddef>

namespace kavo::pool {

// The most threads one job runs on, the calling thread included.
inline constexpr unsigned max_threads = 256;

// One index of a job. `participant` numbers the threads taking part in this job: 0 is the
// calling thread, the others get 1, 2, ... below the job's worker count in the order they join,
// so a job can keep one scratch buffer per participant.
using Task = void (*)(void* context, std::size_t index, unsigned participant) noexcept;

// Runs task(context, index, participant) once for every index in [0, count), on at most
// `workers` threads (0 counts as 1), and returns when all have returned. Which thread runs which
// index, and in which order, is not fixed; a task that needs the same result for any split must
// not depend on it.
void run(unsigned workers, std::size_t count, Task task, void* context) noexcept;

// Runs fn(index, participant) the same way; fn must not throw.
template <class Fn>
void run(unsigned workers, std::size_t count, Fn& fn) noexcept {
  run(
      workers, count,
      [](void* context, std::size_t index, unsigned participant) noexcept {
        (*static_cast<Fn*>(context))(index, participant);
      },
      &fn);
}

// The number of threads this process's pool has started (the calling threads not counted).
unsigned threads_started() noexcept;

// A cap on the threads of every job, the calling thread included, whatever its `workers` ask:
// 0 (the default) for none. It holds in every thread at once and is kept by a child made by
// fork. A job already running keeps the threads it has. threadpoolctl sets it (kavo._threadpool).
void set_thread_limit(unsigned threads) noexcept;
unsigned thread_limit() noexcept;

}  // namespace kavo::pool

#endif  // KAVO_POOL_POOL_H
