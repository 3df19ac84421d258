#include <gtest/gtest.h>

#include <string>

#include "kavo/buffer_format/buffer_format.h"
#include "kavo/buffer_format/report.h"

namespace kavo::buffer_format {
namespace {

// A message longer than the report keeps whole UTF-8 characters and its terminator.
TEST(Report, CutsLongTextAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 400; ++i) name += "\xc3\xa9";  // 'é' in UTF-8, 800 bytes
  Report report;
  set_report(report, "x%s", {name.c_str()});
  EXPECT_EQ(report.length, 511u);  // "x" and 255 whole characters
  EXPECT_EQ(std::string(report.text, report.length), "x" + name.substr(0, 510));
  EXPECT_EQ(report.text[report.length], '\0');
}

TEST(Report, WritesEachArgumentByItsKind) {
  Report report;
  set_report(report, "%s|%c|%c|%d|%zu|%zd|%", {"t", Byte{0}, Byte{0xe9}, -7, 18446744073709551615u,
                                               INT64_MIN});
  EXPECT_EQ(std::string(report.text, report.length),
            std::string("t|\0|\xc3\xa9|-7|18446744073709551615|-9223372036854775808|%", 55));
}

}  // namespace
}  // namespace kavo::buffer_format
