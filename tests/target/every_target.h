// What the tests of every library with a path per target share: parameters that print as their
// names, and a fixture that runs a test once per target with that target in force.
#ifndef KAVO_TESTS_TARGET_EVERY_TARGET_H
#define KAVO_TESTS_TARGET_EVERY_TARGET_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kavo/target/target.h"

namespace kavo::target {
// Test parameters print as "avx2" rather than as their bytes.
inline void PrintTo(Target t, std::ostream* os) { *os << name(t); }
}  // namespace kavo::target

namespace kavo::test {

// The names of the instances: INSTANTIATE_TEST_SUITE_P(EveryTarget, Suite,
// testing::ValuesIn(target::all), target_name).
inline std::string target_name(const testing::TestParamInfo<target::Target>& info) { return target::name(info.param); }

// A test run once per target, with that target forced; a target this build or processor lacks
// is skipped, and says so. The environment's choice is back in force afterwards.
class EveryTarget : public testing::TestWithParam<target::Target> {
 protected:
  void SetUp() override {
    if (!target::supported(GetParam()))
      GTEST_SKIP() << "this build or processor has no " << target::name(GetParam()) << " path";
    ASSERT_TRUE(target::force(GetParam()));
  }
  void TearDown() override { target::reset(); }
};

}  // namespace kavo::test

#endif  // KAVO_TESTS_TARGET_EVERY_TARGET_H
