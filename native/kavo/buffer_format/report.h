// Filling a Report: a small printf-like writer with a fixed capacity and no allocation.
#ifndef KAVO_BUFFER_FORMAT_REPORT_H
#define KAVO_BUFFER_FORMAT_REPORT_H

#include <concepts>
#include <cstdint>
#include <initializer_list>

#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format {

// A byte of the format string shown by "%c", as the code point 0..255.
struct Byte {
  unsigned char value;
};

// One argument of a message: a text, a byte, or a number.
struct ReportArg {
  enum class Kind { text, byte, signed_number, unsigned_number };
  Kind kind;
  const char* text = nullptr;
  unsigned char byte = 0;
  std::int64_t signed_number = 0;
  std::uint64_t unsigned_number = 0;

  ReportArg(const char* t) noexcept : kind(Kind::text), text(t) {}
  ReportArg(Byte b) noexcept : kind(Kind::byte), byte(b.value) {}
  template <std::signed_integral T>
  ReportArg(T n) noexcept : kind(Kind::signed_number), signed_number(n) {}
  template <std::unsigned_integral T>
  ReportArg(T n) noexcept : kind(Kind::unsigned_number), unsigned_number(n) {}
};

// Replaces the report's text with `format`, each conversion ("%s", "%c", "%d", "%zu", "%zd")
// taking the next argument, which is written according to its own kind. Text that does not fit
// is cut at a character boundary.
void set_report(Report& report, const char* format, std::initializer_list<ReportArg> args = {}) noexcept;

}  // namespace kavo::buffer_format

#endif  // KAVO_BUFFER_FORMAT_REPORT_H
