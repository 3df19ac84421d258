// A process made by fork while another thread plans and applies: the child has a plan cache and
// workspaces of its own, starting empty with its parent's limit (no plan, and no object of a
// caller of cached, kernel.h), and never waits for a lock that its parent's threads held at the
// fork.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kavo/fmm/kernel.h"
#include "reference.h"

namespace kavo::fmm::test {
namespace {

// A caller's object for the cache, counting how often it is made.
int objects_made = 0;
Cached make_object(const void*) noexcept {
  ++objects_made;
  return {std::make_shared<const int>(objects_made), 64};
}

TEST(Fork, AChildPlansWithACacheOfItsOwn) {
  clear_cache();
  const std::size_t limit = cache_limit();
  const std::vector<double> x = make_input(Inputs::symmetric, 4096, 7);
  const std::vector<double> expected = run(Direction::dct2dlt, x);
  // A limit that holds about two of the busy thread's plans, so that it keeps making and
  // dropping them.
  const auto some = make_plan(3000, Direction::dlt2dct);
  ASSERT_NE(some, nullptr);
  const std::size_t child_limit = 2 * plan_bytes(*some);
  set_cache_limit(child_limit);
  std::atomic<bool> stop{false}, started{false};
  std::thread busy([&] {
    std::vector<double> y(x.size());
    for (std::uint32_t k = 0; !stop.load(); ++k) {
      dlt2dct(2000 + 500 * (k % 5), x.data(), y.data());
      started = true;
    }
  });
  const char key[] = "an object of the parent's";
  ASSERT_NE(cached(key, sizeof key, make_object, nullptr).object, nullptr);
  const int made_in_parent = objects_made;
  while (!started) std::this_thread::yield();
  for (int round = 0; round < 16; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(30);  // a hang ends the child with SIGALRM
      int status = 0;
      if (cache_bytes() != 0) status = 2;
      if (cache_limit() != child_limit) status = 3;
      std::vector<double> y(x.size());
      if (!dct2dlt(static_cast<std::uint32_t>(x.size()), x.data(), y.data()) || !same_bits(y, expected)) status = 4;
      if (cache_bytes() == 0) status = 5;
      const Cached object = cached(key, sizeof key, make_object, nullptr);
      if (objects_made != made_in_parent + 1 || cached(key, sizeof key, make_object, nullptr).object != object.object)
        status = 6;
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: the child found its parent's plans; 3: it lost the limit; 4: a wrong result; 5: it kept no plan; "
           "6: it found its parent's object, or did not keep its own";
  }
  stop = true;
  busy.join();
  set_cache_limit(limit);
  clear_cache();
}

}  // namespace
}  // namespace kavo::fmm::test
