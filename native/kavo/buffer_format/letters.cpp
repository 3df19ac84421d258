/*
 * Keeps one constant table of item letters and answers two questions from it: which entry a letter
 * has, and what a message calls it. The walk takes a null entry as its cue to refuse the
 * character, while naming turns the same null into fixed text.
 */
#include "kavo/buffer_format/letters.h"

#include <cstddef>

namespace kavo::buffer_format {
namespace {

// T supplies only the native size and alignment, so `long` may give 8 natively beside its standard
// 4.
template <typename T>
constexpr Letter native(char letter, Group group, std::uint8_t standard_size, const char* name,
                        const char* complex_name = nullptr) {
  // Braces reject a constant that does not fit the one-byte size fields, at compile time.
  return {letter, group, sizeof(T), standard_size, alignof(T), name, complex_name};
}

// Native sizes and alignments come from the compiler; the standard sizes are fixed.
constexpr Letter letters[] = {
    native<bool>('?', Group::unsigned_int, 1, "'bool'"),
    native<char>('c', Group::character, 1, "'char'"),
    native<signed char>('b', Group::signed_int, 1, "'signed char'"),
    native<unsigned char>('B', Group::unsigned_int, 1, "'unsigned char'"),
    native<short>('h', Group::signed_int, 2, "'short'"),
    native<unsigned short>('H', Group::unsigned_int, 2, "'unsigned short'"),
    native<int>('i', Group::signed_int, 4, "'int'"),
    native<unsigned int>('I', Group::unsigned_int, 4, "'unsigned int'"),
    native<long>('l', Group::signed_int, 4, "'long'"),
    native<unsigned long>('L', Group::unsigned_int, 4, "'unsigned long'"),
    native<long long>('q', Group::signed_int, 8, "'long long'"),
    native<unsigned long long>('Q', Group::unsigned_int, 8, "'unsigned long long'"),
    native<float>('f', Group::real, 4, "'float'", "'complex float'"),
    native<double>('d', Group::real, 8, "'double'", "'complex double'"),
    native<long double>('g', Group::real, 0, "'long double'", "'complex long double'"),
    native<void*>('O', Group::object, 8, "Python object"),
    native<char>('s', Group::signed_int, 1, "a string"),
    native<char>('p', Group::signed_int, 1, "a string"),
};

}  // namespace

// Scans linearly and matches case, so 'b' and 'B' differ; the result points into the static table
// and is not to be freed.
const Letter* find_letter(char letter) noexcept {
  if (letter == '\0') return nullptr;
  for (const Letter& entry : letters) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

const char* letter_name(char letter, bool complex) noexcept {
  // Must precede the lookup, which also gives null for 0 and would yield the unparsable text.
  if (letter == '\0') return "end";
  const Letter* entry = find_letter(letter);
  if (entry == nullptr) return "unparsable format string";
  // Without a complex name the flag is ignored: 'd' gives "'complex double'", but 'i' still gives
  // "'int'".
  if (complex && entry->complex_name != nullptr) return entry->complex_name;
  return entry->name;
}

}  // namespace kavo::buffer_format
