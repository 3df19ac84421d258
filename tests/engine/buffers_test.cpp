// The engine's buffers and the allocator under them: aligned, null (never a throw) when memory
// cannot be had, lent again once given back, and a cache of its own in a process made by fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "kavo/engine/buffers.h"
#include "kavo/support/doubles.h"

namespace kavo::engine::test {
namespace {

bool aligned(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(Doubles, AlignedToACacheLineAndNullWhenTooLarge) {
  // 5 << 20 doubles (40 MB) take the huge-page path.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{5} << 20}) {
    support::Doubles d(count);
    ASSERT_TRUE(d) << count;
    EXPECT_TRUE(aligned(d.get())) << count;
    EXPECT_EQ(d.size(), count == 0 ? 1 : count);
    d.get()[d.size() - 1] = 1.0;
  }
  const std::size_t memory = support::physical_memory();
  for (std::size_t count : {memory / sizeof(double) + 1, std::numeric_limits<std::size_t>::max()}) {
    if (count == 1) continue;  // physical memory unknown
    const support::Doubles d(count);
    EXPECT_FALSE(d) << count;
    EXPECT_EQ(d.size(), 0u);
  }
  support::Doubles a(10);
  double* p = a.get();
  support::Doubles b = std::move(a);
  EXPECT_EQ(b.get(), p);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved from is empty
}

TEST(Lease, ABufferGivenBackIsLentAgainButNotInAForkedChild) {
  constexpr std::size_t count = 777777;  // a size no other buffer of the process has
  Lease lease(count);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(aligned(lease.get()));
  double* const first = lease.get();
  lease = Lease();
  const Lease again(count);
  EXPECT_EQ(again.get(), first);

  double* const cached = [&] {
    Lease given_back(count);
    return given_back.get();
  }();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Lease in_child(count);
    _exit(in_child && in_child.get() != cached ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was lent its parent's buffer";
}

}  // namespace
}  // namespace kavo::engine::test
