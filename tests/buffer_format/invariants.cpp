#include "invariants.h"

#include <cstring>
#include <memory>

#include "kavo/buffer_format/buffer_format.h"
#include "records.h"

namespace kavo::buffer_format::test {
namespace {

bool is_utf8(const char* text, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = p[i] < 0x80 ? 1 : (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : 4;
    if (n > 1 && (p[i] & 0xC0) == 0x80) return false;
    if (n > length - i) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

const char* check_one(const ElementType& expected, const char* format) {
  Report report;
  if (check_element_type(expected, format, report)) {
    // Only a "d" item is a double here ("g" too where a long double has 8 bytes).
    if (&expected == &double_element_type && std::strchr(format, 'd') == nullptr &&
        (sizeof(long double) != sizeof(double) || std::strchr(format, 'g') == nullptr)) {
      return "accepted a format without a double";
    }
    return nullptr;
  }
  if (report.length == 0) return "refused without a message";
  if (report.length >= sizeof report.text || report.text[report.length] != '\0') {
    return "report not terminated";
  }
  if (!is_utf8(report.text, report.length)) return "report is not UTF-8";
  return nullptr;
}

}  // namespace

const char* broken_invariant(const std::uint8_t* data, std::size_t size) {
  // The format in a buffer of its own, exactly as long as the text and its NUL, so that the
  // address sanitizer sees any read past the end.
  const std::unique_ptr<char[]> format(new char[size + 1]);
  if (size != 0) std::memcpy(format.get(), data, size);
  format[size] = '\0';
  for (const ElementType* expected : {&double_element_type, &outer_type, &complex_parts_type, &point_type}) {
    if (const char* broken = check_one(*expected, format.get())) return broken;
  }
  return nullptr;
}

}  // namespace kavo::buffer_format::test
