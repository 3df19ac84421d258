// The thread pool (pool.h).
//
// A job lives on the stack of the thread that runs it. While it has indices left it sits in the
// pool's list of open jobs, where idle threads find it; each index is claimed with one atomic
// increment. When the calling thread finds no index left, it takes the job out of the list, so
// that no thread joins any more, and waits until the threads inside have left; then every index
// has returned and the job's memory can go.
//
// Waking a sleeping thread takes the system tens of microseconds, so a thread that has finished
// its part looks for new work for a little while (`linger`) before it sleeps, and a calling
// thread waits the same way for the last threads of its job: calls in quick succession (the
// vectors of one conversion, or one conversion after the other) then cost well under a
// microsecond to hand out. Nothing spins longer than that: idle threads sleep on a condition
// variable, and the calling thread, after lingering, on one of its job's.
//
// The pool itself is never freed: its threads sleep until the process ends. A process made by
// fork has the memory of its parent's pool but none of its threads; it recognises the pool as
// its parent's by the process id and starts a new one (the old one is left as it is: its mutex
// may have been held by a thread that does not exist in the child).
#include "kavo/pool/pool.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kavo/support/per_process.h"

namespace kavo::pool {
namespace {

// How long a thread keeps looking for work, or a caller for its job's end, before it sleeps.
constexpr std::chrono::microseconds linger{100};

struct Job {
  Task task;
  void* context;
  std::size_t count;
  unsigned wanted;  // participants, the calling thread included
  std::atomic<std::size_t> next{0};
  // Changed under the pool's mutex; `inside` is also read without it by the lingering caller.
  unsigned joined = 1;              // the calling thread is participant 0
  std::atomic<unsigned> inside{0};  // pool threads working on the job now
  bool caller_sleeps = false;
  Job* later = nullptr;
  std::condition_variable left;  // signalled when `inside` drops to 0 while the caller sleeps
};

struct Pool {
  explicit Pool(pid_t owner) : pid(owner) {}
  const pid_t pid;
  std::mutex mutex;
  std::condition_variable work;  // signalled when a job opens
  Job* open = nullptr;           // guarded by mutex
  unsigned sleeping = 0;         // guarded by mutex: threads waiting on `work`
  std::atomic<unsigned> lingering{0};
  std::atomic<std::uint64_t> opened{0};  // jobs opened so far, for lingering threads to watch
  std::atomic<unsigned> threads{0};
};

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits up to `linger` for done() to hold; returns whether it did.
template <class Done>
bool linger_until(Done done) noexcept {
  const auto until = std::chrono::steady_clock::now() + linger;
  for (unsigned spin = 1;; ++spin) {
    if (done()) return true;
    relax();
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) return done();
  }
}

std::atomic<Pool*> current_pool{nullptr};

// Runs the indices of `job` that are left, as `participant`.
void take_part(Job& job, unsigned participant) noexcept {
  for (;;) {
    const std::size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= job.count) return;
    job.task(job.context, index, participant);
  }
}

// The first open job that wants another participant and has indices left.
Job* job_to_join(Pool& pool) noexcept {
  for (Job* job = pool.open; job != nullptr; job = job->later)
    if (job->joined < job->wanted && job->next.load(std::memory_order_relaxed) < job->count) return job;
  return nullptr;
}

void serve(Pool& pool) noexcept {
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    Job* job = job_to_join(pool);
    if (job == nullptr) {
      // Linger while no job opens, then sleep.
      const std::uint64_t seen = pool.opened.load(std::memory_order_acquire);
      pool.lingering.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      const bool opened = linger_until([&] { return pool.opened.load(std::memory_order_acquire) != seen; });
      lock.lock();
      pool.lingering.fetch_sub(1, std::memory_order_relaxed);
      if (opened || job_to_join(pool) != nullptr) continue;
      ++pool.sleeping;
      pool.work.wait(lock);
      --pool.sleeping;
      continue;
    }
    const unsigned participant = job->joined++;
    job->inside.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    take_part(*job, participant);
    lock.lock();
    if (job->inside.fetch_sub(1, std::memory_order_release) == 1 && job->caller_sleeps) job->left.notify_one();
  }
}

// Starts threads until the pool has `wanted` of them; fewer if the system refuses.
void grow(Pool& pool, unsigned wanted) noexcept {
  unsigned have = pool.threads.load(std::memory_order_relaxed);
  while (have < wanted) {
    // Reserve the place first, so that two jobs growing the pool at once do not both start it.
    if (!pool.threads.compare_exchange_weak(have, have + 1, std::memory_order_relaxed)) continue;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);  // the new thread inherits the mask
    bool started = true;
    try {
      std::thread([&pool] { serve(pool); }).detach();
    } catch (...) {  // std::system_error: no more threads to be had; run with those we have
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
      pool.threads.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    ++have;
  }
}

void unlink(Pool& pool, Job& job) noexcept {
  for (Job** link = &pool.open; *link != nullptr; link = &(*link)->later)
    if (*link == &job) {
      *link = job.later;
      return;
    }
}

// The cap of set_thread_limit, 0 for none.
std::atomic<unsigned> limit{0};

// `workers`, within the cap.
unsigned within_limit(unsigned workers) noexcept {
  const unsigned cap = limit.load(std::memory_order_relaxed);
  return cap != 0 && workers > cap ? cap : workers;
}

}  // namespace

void run(unsigned workers, std::size_t count, Task task, void* context) noexcept {
  workers = within_limit(workers);
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>({std::max(workers, 1u), count, max_threads}));
  Pool* pool = wanted > 1 ? support::this_process(current_pool) : nullptr;
  if (pool == nullptr) {
    for (std::size_t index = 0; index < count; ++index) task(context, index, 0);
    return;
  }
  Job job;
  job.task = task;
  job.context = context;
  job.count = count;
  job.wanted = wanted;
  unsigned wake;
  {
    const std::lock_guard<std::mutex> lock(pool->mutex);
    job.later = pool->open;
    pool->open = &job;
    pool->opened.fetch_add(1, std::memory_order_release);
    // Lingering threads see the job by themselves; sleeping ones are woken.
    const unsigned lingering = pool->lingering.load(std::memory_order_relaxed);
    wake = std::min(pool->sleeping, wanted - 1 > lingering ? wanted - 1 - lingering : 0u);
  }
  for (unsigned k = 0; k < wake; ++k) pool->work.notify_one();
  grow(*pool, wanted - 1);
  take_part(job, 0);
  std::unique_lock<std::mutex> lock(pool->mutex);
  unlink(*pool, job);
  if (job.inside.load(std::memory_order_acquire) == 0) return;
  lock.unlock();
  const bool ended = linger_until([&job] { return job.inside.load(std::memory_order_acquire) == 0; });
  lock.lock();  // also waits for the last thread to leave the job's lock
  if (ended) return;
  job.caller_sleeps = true;
  job.left.wait(lock, [&job] { return job.inside.load(std::memory_order_acquire) == 0; });
}

unsigned threads_started() noexcept {
  Pool* pool = current_pool.load(std::memory_order_acquire);
  return pool != nullptr && pool->pid == support::process_id() ? pool->threads.load(std::memory_order_relaxed) : 0;
}

void set_thread_limit(unsigned threads) noexcept { limit.store(threads, std::memory_order_relaxed); }

unsigned thread_limit() noexcept { return limit.load(std::memory_order_relaxed); }

}  // namespace kavo::pool
