// libFuzzer entry: every input is walked against each test record; a broken invariant aborts,
// and the sanitizers report reads past the format, overflows and undefined behaviour.
#include <cstdio>
#include <cstdlib>

#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* broken = kavo::buffer_format::test::broken_invariant(data, size)) {
    std::fprintf(stderr, "element-type check: %s\n", broken);
    std::abort();
  }
  return 0;
}
