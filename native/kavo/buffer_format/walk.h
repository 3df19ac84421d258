// The walk over a format string and its state, below check_element_type.
#ifndef KAVO_BUFFER_FORMAT_WALK_H
#define KAVO_BUFFER_FORMAT_WALK_H

#include <cstdint>

#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format {

// Capacity of the expectation stack: the root plus one frame per level of struct nesting in the
// expected record.
inline constexpr int max_frames = 16;
// Struct bodies in a format string nest at most this deep (each level is one nested walk).
inline constexpr int max_body_depth = 64;
// Characters walked again by repeated struct bodies ("3T{...}"), summed over the whole check.
inline constexpr std::uint64_t max_repeated_chars = std::uint64_t{1} << 16;
// Largest count or extent a format may give, and largest item it may describe in bytes.
inline constexpr std::uint64_t max_number = 2147483647;
inline constexpr std::uint64_t max_byte_offset = 9223372036854775807;

// One level of the expectation: the member the next item must match, and the byte offset of
// the struct that holds it.
struct Frame {
  const Member* member;
  std::uint64_t base_offset;
};

// State of one check. Frames point at `root`, so a state is used where start_walk made it and
// never copied.
struct WalkState {
  Member root;  // the buffer item as a whole
  Frame stack[max_frames];
  int top;                     // index of the top frame; -1 once nothing more is expected
  std::uint64_t byte_offset;   // bytes of the item described so far
  std::uint64_t repeat;        // count read in front of the next letter
  char run_letter;             // letter of the pending run, 0 for none
  std::uint64_t run_count;     // items in the pending run
  bool run_complex;            // the pending run carries the prefix "Z"
  char run_mode;               // packing mode when the pending run started
  char mode;                   // current packing mode: '@', '^' or '='
  bool dims_given;             // an array-dimension list has just been read
  std::uint64_t struct_align;  // alignment of the current struct body's end, 0 for none
  int body_depth;              // struct bodies entered and not yet closed
  std::uint64_t repeated_chars;
  Report* report;
};

// Sets up `state` for a check against `expected`; false (with `report` filled) when the
// expected record nests deeper than the stack holds.
bool start_walk(WalkState& state, const ElementType& expected, Report& report) noexcept;

// Walks the NUL-terminated `format`. Returns the position where the walk ended (the NUL), or
// null on refusal, with the state's report filled.
const char* walk_format(WalkState& state, const char* format) noexcept;

}  // namespace kavo::buffer_format

#endif  // KAVO_BUFFER_FORMAT_WALK_H
