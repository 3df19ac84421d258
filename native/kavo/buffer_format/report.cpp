#include "kavo/buffer_format/report.h"

#include <cstddef>

namespace kavo::buffer_format {
namespace {

constexpr std::size_t capacity = sizeof(Report::text) - 1;  // one byte stays for the NUL

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 sequence that `lead` starts.
std::size_t sequence_length(unsigned char lead) noexcept {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Appends `n` bytes of UTF-8 text; what does not fit is dropped, and so is a last character
// that the cut leaves incomplete.
void append(Report& report, const char* bytes, std::size_t n) noexcept {
  const std::size_t room = capacity - report.length;
  const bool cut = n > room;
  if (cut) n = room;
  for (std::size_t i = 0; i < n; ++i) report.text[report.length + i] = bytes[i];
  report.length += n;
  if (!cut) return;
  std::size_t lead = report.length;
  while (lead > 0 && is_continuation(static_cast<unsigned char>(report.text[lead - 1]))) --lead;
  if (lead == 0) return;
  --lead;
  if (report.length - lead < sequence_length(static_cast<unsigned char>(report.text[lead]))) {
    report.length = lead;
  }
}

void append_text(Report& report, const char* text) noexcept {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  append(report, text, n);
}

// A byte taken as a code point 0..255: one UTF-8 byte below 128, two from 128 on.
void append_byte(Report& report, unsigned char c) noexcept {
  if (c < 0x80) {
    const char one = static_cast<char>(c);
    append(report, &one, 1);
    return;
  }
  const char two[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  if (capacity - report.length >= 2) append(report, two, 2);
}

void append_unsigned(Report& report, std::uint64_t n) noexcept {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  append(report, digits + sizeof digits - count, count);
}

void append_signed(Report& report, std::int64_t n) noexcept {
  if (n < 0) {
    append(report, "-", 1);
    // -n overflows for the smallest value; 0 - unsigned(n) does not.
    append_unsigned(report, 0 - static_cast<std::uint64_t>(n));
    return;
  }
  append_unsigned(report, static_cast<std::uint64_t>(n));
}

void append_arg(Report& report, const ReportArg& arg) noexcept {
  switch (arg.kind) {
    case ReportArg::Kind::text: append_text(report, arg.text); break;
    case ReportArg::Kind::byte: append_byte(report, arg.byte); break;
    case ReportArg::Kind::signed_number: append_signed(report, arg.signed_number); break;
    case ReportArg::Kind::unsigned_number: append_unsigned(report, arg.unsigned_number); break;
  }
}

bool is_conversion(char c) noexcept { return c == 's' || c == 'c' || c == 'd' || c == 'u'; }

}  // namespace

void set_report(Report& report, const char* format, std::initializer_list<ReportArg> args) noexcept {
  report.length = 0;
  const ReportArg* next = args.begin();
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      append(report, p++, 1);
      continue;
    }
    const char* q = p + 1;
    while (*q != '\0' && !is_conversion(*q)) ++q;  // length modifiers such as the z of %zu
    if (*q == '\0' || next == args.end()) {
      append(report, p++, 1);  // a lone '%' is kept as it stands
      continue;
    }
    append_arg(report, *next++);
    p = q + 1;
  }
  report.text[report.length] = '\0';
}

}  // namespace kavo::buffer_format
