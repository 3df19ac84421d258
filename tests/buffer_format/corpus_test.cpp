// The fuzz corpus as a smoke test: every seed keeps the invariants of the fuzz target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "invariants.h"

namespace kavo::buffer_format::test {
namespace {

TEST(FormatFuzzCorpus, SeedsKeepTheInvariants) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KAVO_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    const char* broken = broken_invariant(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    EXPECT_EQ(broken, nullptr) << broken;
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace kavo::buffer_format::test
