// A process made by fork while another thread plans and applies: the child has a plan cache and
// workspaces of its own, starting empty with its parent's limit, and never waits for a lock that
// its parent's threads held at the fork.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "reference.h"

namespace kavo::fmm::test {
namespace {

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
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child found its parent's plans; 3: it lost the limit; 4: a wrong "
                                         "result; 5: it kept no plan";
  }
  stop = true;
  busy.join();
  set_cache_limit(limit);
  clear_cache();
}

}  // namespace
}  // namespace kavo::fmm::test
