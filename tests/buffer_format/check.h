// Running the check on table cases: a format and its expected refusal, or none for acceptance.
#ifndef KAVO_TESTS_BUFFER_FORMAT_CHECK_H
#define KAVO_TESTS_BUFFER_FORMAT_CHECK_H

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format::test {

struct Case {
  std::string_view format;                  // a NUL inside ends the format the check sees
  std::optional<std::string_view> refusal;  // the message, or nullopt for acceptance
};

inline constexpr std::nullopt_t accepted = std::nullopt;

// Acceptance (nullopt) or the refusal's message, with its length taken from the report.
inline std::optional<std::string> check(const ElementType& expected, std::string_view format) {
  const std::string text(format);
  Report report;
  if (check_element_type(expected, text.c_str(), report)) return std::nullopt;
  EXPECT_LT(report.length, sizeof report.text);
  EXPECT_EQ(report.text[report.length], '\0');
  return std::string(report.text, report.length);
}

inline void expect_cases(const ElementType& expected, std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + ::testing::PrintToString(std::string(c.format)));
    const std::optional<std::string> got = check(expected, c.format);
    if (c.refusal) {
      EXPECT_EQ(got, std::optional<std::string>(*c.refusal));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

}  // namespace kavo::buffer_format::test

#endif  // KAVO_TESTS_BUFFER_FORMAT_CHECK_H
