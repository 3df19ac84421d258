// The item letters of buffer format strings: group, sizes, alignment and names in messages.
#ifndef KAVO_BUFFER_FORMAT_LETTERS_H
#define KAVO_BUFFER_FORMAT_LETTERS_H

#include <cstdint>

#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format {

struct Letter {
  char letter;
  Group group;
  std::uint8_t native_size;    // this platform's own type
  std::uint8_t standard_size;  // the struct module's standard mode; 0 where it defines none ("g")
  std::uint8_t alignment;      // native alignment, also the alignment a struct body takes from it
  const char* name;            // name in messages
  const char* complex_name;    // name after the prefix "Z"; null for letters that take none
};

// The entry for an item letter, or null. "P" and "T" have none: the walk refuses "P" where it
// stands and reads "T" as a struct body.
const Letter* find_letter(char letter) noexcept;

// A run's letter as messages name it: "end" for no letter (0), "unparsable format string" for
// a letter without an entry.
const char* letter_name(char letter, bool complex) noexcept;

}  // namespace kavo::buffer_format

#endif  // KAVO_BUFFER_FORMAT_LETTERS_H
