// The thread pool: every index once, the calling thread taking part, growth to the largest job,
// several jobs at once, sleeping idle threads, blocked signals, jobs in a forked child, and the
// thread limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kavo/pool/pool.h"

namespace kavo::pool {
namespace {

// What one job saw: how often each index ran, and on which thread each participant ran.
struct Record {
  explicit Record(std::size_t count) : runs(count) {}
  std::vector<std::atomic<int>> runs;
  std::mutex mutex;
  std::vector<std::thread::id> thread_of{max_threads};
  bool consistent = true;  // a participant number stayed on one thread

  void note(std::size_t index, unsigned participant) {
    runs[index].fetch_add(1);
    const std::lock_guard<std::mutex> lock(mutex);
    if (participant >= max_threads) {
      consistent = false;
      return;
    }
    std::thread::id& id = thread_of[participant];
    if (id == std::thread::id()) id = std::this_thread::get_id();
    consistent = consistent && id == std::this_thread::get_id();
  }
  unsigned participants() const {
    return static_cast<unsigned>(
        std::count_if(thread_of.begin(), thread_of.end(), [](std::thread::id id) { return id != std::thread::id(); }));
  }
};

// Runs a job of `count` indices on `workers` and checks what every run must satisfy.
void run_and_check(unsigned workers, std::size_t count) {
  Record record(count);
  auto task = [&record](std::size_t index, unsigned participant) noexcept { record.note(index, participant); };
  run(workers, count, task);
  for (std::size_t index = 0; index < count; ++index)
    ASSERT_EQ(record.runs[index].load(), 1) << "index " << index << ", workers " << workers << ", count " << count;
  EXPECT_TRUE(record.consistent);
  const unsigned cap = thread_limit() != 0 ? thread_limit() : max_threads;
  const std::size_t most = std::min<std::size_t>({std::max(workers, 1u), count, max_threads, cap});
  EXPECT_LE(record.participants(), most);
  for (unsigned p = static_cast<unsigned>(most); p < max_threads; ++p)
    EXPECT_EQ(record.thread_of[p], std::thread::id()) << "participant " << p << " of at most " << most;
  // The calling thread takes part as participant 0, though the others may leave it nothing to do.
  if (record.thread_of[0] != std::thread::id()) {
    EXPECT_EQ(record.thread_of[0], std::this_thread::get_id()) << "participant 0 is the calling thread";
  }
}

TEST(Pool, RunsEveryIndexOnceWithTheCallerAsParticipantZero) {
  const struct {
    unsigned workers;
    std::size_t count;
  } cases[] = {{0, 5}, {1, 0}, {1, 1},    {1, 100},    {2, 1},
               {4, 0}, {4, 3}, {4, 1000}, {16, 20000}, {max_threads + 44, 3000}};
  for (const auto& c : cases) run_and_check(c.workers, c.count);
}

TEST(Pool, GrowsToTheLargestJobAndNoFurther) {
  auto nothing = [](std::size_t, unsigned) noexcept {};
  const unsigned before = threads_started();
  run(1, 1000, nothing);
  EXPECT_EQ(threads_started(), before) << "a job for one worker starts no thread";
  run(9, 2, nothing);  // two indices: one thread besides the caller is all it can use
  EXPECT_EQ(threads_started(), std::max(before, 1u));
  run(6, 1000, nothing);
  EXPECT_EQ(threads_started(), std::max(before, 5u));
  run(3, 1000, nothing);
  EXPECT_EQ(threads_started(), std::max(before, 5u)) << "the pool never shrinks";
}

TEST(Pool, RunsJobsOfSeveralThreadsAtOnce) {
  std::atomic<bool> all_right{true};
  std::vector<std::thread> callers;
  for (unsigned c = 0; c < 8; ++c)
    callers.emplace_back([c, &all_right] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t count = 1 + (c * 37 + static_cast<unsigned>(round)) % 97;
        std::vector<std::atomic<int>> runs(count);
        auto task = [&runs](std::size_t index, unsigned) noexcept { runs[index].fetch_add(1); };
        run(1 + c % 5, count, task);
        for (auto& r : runs)
          if (r.load() != 1) all_right = false;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(all_right.load());
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(Pool, IdleThreadsSleep) {
  auto nothing = [](std::size_t, unsigned) noexcept {};
  run(8, 10000, nothing);
  ASSERT_GE(threads_started(), 7u);
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double used = process_cpu_seconds() - before;
  // Seven spinning threads would burn about 2 s of processor time here.
  EXPECT_LT(used, 0.1) << "the process used " << used << " s of processor time while idle";
}

TEST(Pool, ThreadsBlockEverySignalAndTheCallersMaskIsKept) {
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  ASSERT_EQ(sigismember(&mine, SIGINT), 0);
  std::atomic<int> unblocked_helpers{0}, helper_runs{0};
  auto task = [&](std::size_t, unsigned participant) noexcept {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (participant == 0) return;
    helper_runs.fetch_add(1);
    sigset_t set;
    pthread_sigmask(SIG_SETMASK, nullptr, &set);
    if (sigismember(&set, SIGINT) != 1 || sigismember(&set, SIGTERM) != 1) unblocked_helpers.fetch_add(1);
  };
  run(4, 400, task);
  EXPECT_GT(helper_runs.load(), 0);
  EXPECT_EQ(unblocked_helpers.load(), 0);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGINT), 0);
}

// Forks while another thread's job keeps the parent's pool busy; the child must run jobs of its
// own without waiting for threads it does not have.
TEST(Pool, AForkedChildRunsJobsOnThreadsOfItsOwn) {
  std::atomic<bool> started{false};
  std::thread busy([&started] {
    auto slow = [&started](std::size_t, unsigned) noexcept {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    run(4, 400, slow);
  });
  while (!started) std::this_thread::yield();
  ASSERT_GT(threads_started(), 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a hang ends the child with SIGALRM
    int status = threads_started() == 0 ? 0 : 2;
    std::vector<std::atomic<int>> runs(5000);
    auto task = [&runs](std::size_t index, unsigned) noexcept { runs[index].fetch_add(1); };
    for (int round = 0; round < 20; ++round) run(4, runs.size(), task);
    for (auto& r : runs)
      if (r.load() != 20) status = 3;
    if (threads_started() != 3) status = 4;
    _exit(status);
  }
  busy.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child saw its parent's threads; 3: an index ran wrongly; "
                                       "4: the child's pool has the wrong size";
}

// Sets the thread limit for a scope, and lifts it at the end even when an assertion fails.
struct Limit {
  explicit Limit(unsigned threads) { set_thread_limit(threads); }
  ~Limit() { set_thread_limit(0); }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;
};

TEST(Pool, NoJobHasMoreParticipantsThanTheLimit) {
  for (unsigned limit : {1u, 3u}) {
    const Limit scope(limit);
    ASSERT_EQ(thread_limit(), limit);
    for (unsigned workers : {1u, 2u, 4u, 16u, max_threads + 44}) run_and_check(workers, 2000);
  }
  EXPECT_EQ(thread_limit(), 0u);
}

// A forked child starts a pool of its own, so the threads it grows to are this job's alone: the
// limit bounds them, and once lifted the pool grows to what the job asks. The child keeps the
// limit its parent set.
TEST(Pool, TheLimitBoundsTheThreadsStartedAndIsKeptAcrossFork) {
  auto nothing = [](std::size_t, unsigned) noexcept {};
  run(4, 100, nothing);  // the parent has a pool, so the child must start afresh
  const Limit scope(3);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    int status = 0;
    if (thread_limit() != 3) status = 2;
    run(8, 1000, nothing);
    if (status == 0 && threads_started() != 2) status = 3;
    set_thread_limit(0);
    run(6, 1000, nothing);
    if (status == 0 && threads_started() != 5) status = 4;
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child lost the limit; 3: it started more threads than the limit "
                                       "allows; 4: the pool did not grow once the limit was lifted";
}

}  // namespace
}  // namespace kavo::pool
