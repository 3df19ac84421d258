#include <gtest/gtest.h>

#include <string>

#include "kavo/buffer_format/buffer_format.h"
#include "kavo/buffer_format/report.h"

namespace kavo::buffer_format::test {
namespace {

using namespace std::literals;

// A message longer than the report keeps whole UTF-8 characters and its terminator, whether
// the cut falls between two characters or inside one.
TEST(FormatReport, CutsLongTextAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 400; ++i) name += "\xc3\xa9";  // 'é' in UTF-8, 800 bytes
  for (const std::string prefix : {"x", "xy"}) {
    Report report;
    set_report(report, (prefix + "%s").c_str(), {name.c_str()});
    // 511 bytes of text: the prefix, then as many whole characters as fit.
    std::string expected = prefix;
    expected.append(name, 0, (511 - prefix.size()) / 2 * 2);
    EXPECT_EQ(std::string(report.text, report.length), expected);
    EXPECT_EQ(report.text[report.length], '\0');
  }
}

TEST(FormatReport, WritesEachArgumentByItsKind) {
  Report report;
  set_report(report, "%s|%c|%c|%d|%zu|%zd|%", {"t", Byte{0}, Byte{0xe9}, -7, 18446744073709551615u, INT64_MIN});
  EXPECT_EQ(std::string(report.text, report.length), "t|\0|\xc3\xa9|-7|18446744073709551615|-9223372036854775808|%"s);
}

}  // namespace
}  // namespace kavo::buffer_format::test
