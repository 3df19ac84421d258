// What every walk must keep, whatever the format: shared by the fuzz target and the corpus test.
#ifndef KAVO_TESTS_BUFFER_FORMAT_INVARIANTS_H
#define KAVO_TESTS_BUFFER_FORMAT_INVARIANTS_H

#include <cstddef>
#include <cstdint>

namespace kavo::buffer_format::test {

// Checks `data` (with a NUL appended) against every test record. Returns null when all is well,
// else a description of the broken invariant.
const char* broken_invariant(const std::uint8_t* data, std::size_t size);

}  // namespace kavo::buffer_format::test

#endif  // KAVO_TESTS_BUFFER_FORMAT_INVARIANTS_H
