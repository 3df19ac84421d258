// The targets: the list and its names, the probe against the operating system, forcing and
// resetting the target in force, and the choice from KAVO_KERNEL_TARGET (a table of cases for the
// rule, and fresh processes with the variable set for the first use itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "every_target.h"

namespace kavo::target {
namespace {

TEST(Targets, AreListedLowestFirstWithWiderVectors) {
  ASSERT_EQ(count, 4u);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(index(all[i]), i);
    if (i > 0) {
      EXPECT_LT(vector_bytes(all[i - 1]), vector_bytes(all[i])) << name(all[i]);
    }
  }
  EXPECT_EQ(all[0], Target::reference);
  EXPECT_EQ(vector_bytes(Target::reference), 0);
}

TEST(Targets, NamesRoundTrip) {
  std::set<std::string> seen;
  for (Target t : all) {
    EXPECT_EQ(parse(name(t)), t) << name(t);
    seen.insert(name(t));
  }
  EXPECT_EQ(seen.size(), count);
  for (const char* other : {"", "AVX2", "avx2 ", "avx", "sse2", "unknown"})
    EXPECT_EQ(parse(other), std::nullopt) << other;
  EXPECT_STREQ(name(static_cast<Target>(99)), "unknown");
}

// A table holds an entry for every target this build compiles, and nothing for the others; a
// library whose paths start higher takes its lowest below it.
TEST(Targets, TablesHoldTheCompiledTargets) {
  constexpr auto numbers = table<int>([]<Target t>() { return 1 + static_cast<int>(index(t)); });
  for (Target t : all) EXPECT_EQ(numbers[index(t)], compiled(t) ? 1 + static_cast<int>(index(t)) : 0) << name(t);
  EXPECT_TRUE(compiled(Target::reference) && compiled(Target::portable));
  EXPECT_EQ(path_for(Target::reference, Target::portable), Target::portable);
  for (Target t : all) {
    if (t != Target::reference) {
      EXPECT_EQ(path_for(t, Target::portable), t);
    }
  }
}

// Linux lists in /proc/cpuinfo the features it lets programs use (it leaves avx512f out where it
// does not save the ZMM state): the probe finds exactly those targets. (Not under valgrind, whose
// processor has no AVX-512.)
TEST(Targets, ProbeAgreesWithTheOperatingSystem) {
#if defined(__x86_64__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  const std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  EXPECT_EQ(supported(Target::avx2), flags.contains("avx2"));
  EXPECT_EQ(supported(Target::avx512), flags.contains("avx512f"));
#else
  GTEST_SKIP() << "x86-64 only";
#endif
  EXPECT_TRUE(supported(Target::reference));
  EXPECT_TRUE(supported(Target::portable));
}

TEST(Targets, BestIsTheHighestSupported) {
  Target highest = Target::reference;
  for (Target t : all)
    if (supported(t)) highest = t;
  EXPECT_EQ(best(), highest);
}

TEST(Targets, ForcingAnUnsupportedTargetChangesNothing) {
  const Target before = current();
  EXPECT_FALSE(force(static_cast<Target>(99)));
  EXPECT_FALSE(force(static_cast<Target>(-1)));
  for (Target t : all) {
    if (!supported(t)) {
      EXPECT_FALSE(force(t)) << name(t);
    }
  }
  EXPECT_EQ(current(), before);
}

TEST(Targets, ForceHoldsUntilResetRestoresTheEnvironmentsChoice) {
  for (Target t : all) {
    if (!supported(t)) continue;
    ASSERT_TRUE(force(t));
    EXPECT_EQ(current(), t);
    reset();
    EXPECT_EQ(current(), environment_choice().target) << "after forcing " << name(t);
  }
}

// The rule, for each kind of request and of machine.
TEST(Environment, ChoosesTheRequestedTargetOnlyIfItRunsAndIsNotAboveTheBest) {
  constexpr std::array<bool, count> every{true, true, true, true}, no_avx512{true, true, true, false},
      plain{true, true, false, false}, gap{true, true, false, true}, none{false, false, false, false};
  struct Case {
    const char* requested;
    std::array<bool, count> runs;
    Target target;
    bool unknown;
  };
  const Case cases[] = {
      {nullptr, every, Target::avx512, false},  // unset: the best
      {nullptr, plain, Target::portable, false},
      {"", no_avx512, Target::avx2, false},  // empty counts as unset
      {"reference", every, Target::reference, false},
      {"portable", no_avx512, Target::portable, false},
      {"avx2", every, Target::avx2, false},
      {"avx512", no_avx512, Target::avx2, false},  // a target absent here: the best, silently
      {"avx2", plain, Target::portable, false},
      {"avx2", gap, Target::avx512, false},           // one that does not run, under the best
      {"reference", none, Target::reference, false},  // the reference runs everywhere
      {"avx3", no_avx512, Target::avx2, true},        // no target at all: the best, and told
      {"AVX2", every, Target::avx512, true},
      {"portable ", plain, Target::portable, true},
  };
  for (const Case& c : cases) {
    const Choice choice = choose(c.requested, c.runs);
    const std::string label = c.requested == nullptr ? "unset" : std::string("'") + c.requested + "'";
    EXPECT_EQ(choice.target, c.target) << label;
    EXPECT_EQ(choice.unknown, c.unknown) << label;
  }
}

// Run with KAVO_KERNEL_TARGET set (see CMakeLists.txt), alone in its process: the first use
// follows the variable, and keeps a name of no target even when the variable changes later.
TEST(Environment, TheFirstUseFollowsIt) {
  const char* requested = std::getenv("KAVO_KERNEL_TARGET");
  if (requested == nullptr) GTEST_SKIP() << "KAVO_KERNEL_TARGET is not set";
  const std::string kept = requested;
  const std::optional<Target> named = parse(kept);
  if (named && !supported(*named)) GTEST_SKIP() << "this build or processor has no " << kept << " path";
  const Target first = current();
  ASSERT_EQ(setenv("KAVO_KERNEL_TARGET", "portable", 1), 0);
  const bool unknown = !named && !kept.empty();  // empty counts as unset
  EXPECT_EQ(first, named ? *named : best());
  if (unknown) {
    ASSERT_NE(unknown_request(), nullptr);
    EXPECT_EQ(unknown_request(), kept);
  } else {
    EXPECT_EQ(unknown_request(), nullptr);
  }
  EXPECT_EQ(environment_choice().target, first);
  EXPECT_EQ(environment_choice().unknown, unknown);
}

}  // namespace
}  // namespace kavo::target
