// Element-type check of buffer formats.
//
// A buffer exporter describes one item of its memory with a struct-style format string
// ("d", "<d", "T{d:a:}", ...). Before kavo reads or writes a buffer as float64 values, the
// format is walked once, left to right, against an element type record that says what one
// item must be. The walk either accepts the format or produces the exact ValueError text.
//
// Plain C++ without any interpreter dependency; the records are constants, the walk allocates
// nothing and keeps its state on the caller's stack.
#ifndef KAVO_BUFFER_FORMAT_BUFFER_FORMAT_H
#define KAVO_BUFFER_FORMAT_BUFFER_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace kavo::buffer_format {

// Kind of value an element type holds, one character each.
enum class Group : char {
  real = 'R',          // real floating point
  complex = 'C',       // complex floating point
  signed_int = 'I',    // signed integer
  unsigned_int = 'U',  // unsigned integer or bool
  character = 'H',     // character, matched on size alone
  object = 'O',        // Python object
  pointer = 'P',       // pointer
  structure = 'S',     // struct with named members
};

inline constexpr int max_extents = 8;

struct Member;

// What one buffer item must be.
struct ElementType {
  const char* name;                    // the type's name in messages
  const Member* members;               // struct members, ended by an entry whose type is null;
                                       // null for every type that is not a struct
  std::uint64_t size;                  // bytes of one item
  std::uint64_t extents[max_extents];  // extents of a fixed-size array type, else all 0
  std::int32_t dim_count;              // array dimensions, 0 for a type that is not an array
  Group group;
  std::uint8_t is_unsigned;  // compared only by same_element_type
  std::uint32_t flags;       // compared only between two struct records
};

// One member of a struct's member list.
struct Member {
  const ElementType* type;  // null for the entry that ends the list
  const char* name;
  std::uint64_t offset;  // byte offset of the member inside its struct
};

// The one record kavo checks buffers against: a single IEEE-754 binary64 value.
extern const ElementType double_element_type;

// A refusal's message, UTF-8 encoded. It may contain a NUL byte (a "%c" of the NUL that ended a
// format early), so use `length`, not the terminator; a byte 128..255 shown by "%c" is written as
// the UTF-8 encoding of U+0080..U+00FF. text[length] is always a NUL.
struct Report {
  char text[512];
  std::size_t length;
};

// Walks the NUL-terminated `format` against `expected`. True on acceptance; on refusal false,
// with `report` holding the ValueError message.
bool check_element_type(const ElementType& expected, const char* format, Report& report) noexcept;

// True when two records describe the same element type (member names are not compared).
bool same_element_type(const ElementType* a, const ElementType* b) noexcept;

}  // namespace kavo::buffer_format

#endif  // KAVO_BUFFER_FORMAT_BUFFER_FORMAT_H
