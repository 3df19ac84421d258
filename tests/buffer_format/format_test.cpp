// The element-type check against the `double` record: one case per line, (format, outcome).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format::test {
namespace {

using namespace std::literals;

// A native "g" is a double where `long double` has 8 bytes; here (16 bytes) it is refused.
constexpr std::optional<std::string_view> native_long_double =
    sizeof(long double) == sizeof(double)
        ? std::nullopt
        : std::optional<std::string_view>("Buffer dtype mismatch, expected 'double' but got 'long double'");

// Formats that describe exactly one double, among them what real exporters write: NumPy gives
// "d" aligned and "=d" unaligned, a NumPy struct "T{d:a:}"; ctypes gives "<d" for an array of
// doubles and "T{<d:a:}" for an array of a one-field struct.
constexpr Case accepted_formats[] = {
    {"d", accepted},           {"@d", accepted},
    {"^d", accepted},          {"=d", accepted},
    {"<d", accepted},          {" d", accepted},
    {"d ", accepted},          {"d\n", accepted},
    {"\r\n d \r\n", accepted}, {"T{d:x:}", accepted},
    {"T{d:a:}", accepted},     {"T{<d:a:}", accepted},
    {"T{d}", accepted},        {"T{T{d}}", accepted},
    {"T{}d", accepted},        {"dT{}", accepted},
    {"dx", accepted},          {"d:name:", accepted},
    {"d::", accepted},         {"()d", accepted},
    {"( )d", accepted},        {"(\t\n\v\f\r )d", accepted},
    {"1d", accepted},          {"0xd", accepted},
    {"=1d", accepted},         {"T{d", accepted},  // a body the text ends in: the end step decides
    {"d3", accepted},                              // a count that nothing consumes
    {"T{d\0}}}"sv, accepted},                      // the walk stops at the first NUL
};

// The refusals a `double` expectation can meet, each message at least once.
constexpr Case refused_formats[] = {
    {">d", "Big-endian buffer not supported on little-endian compiler"},
    {"!d", "Big-endian buffer not supported on little-endian compiler"},
    {"d>", "Big-endian buffer not supported on little-endian compiler"},
    {"f", "Buffer dtype mismatch, expected 'double' but got 'float'"},
    {"i", "Buffer dtype mismatch, expected 'double' but got 'int'"},
    {"l", "Buffer dtype mismatch, expected 'double' but got 'long'"},
    {"q", "Buffer dtype mismatch, expected 'double' but got 'long long'"},
    {"Q", "Buffer dtype mismatch, expected 'double' but got 'unsigned long long'"},
    {"?", "Buffer dtype mismatch, expected 'double' but got 'bool'"},
    {"8c", "Buffer dtype mismatch, expected 'double' but got 'char'"},
    {"8B", "Buffer dtype mismatch, expected 'double' but got 'unsigned char'"},
    {"s", "Buffer dtype mismatch, expected 'double' but got a string"},
    {"8p", "Buffer dtype mismatch, expected 'double' but got a string"},
    {"O", "Buffer dtype mismatch, expected 'double' but got Python object"},
    {"Zd", "Buffer dtype mismatch, expected 'double' but got 'complex double'"},
    {"Zf", "Buffer dtype mismatch, expected 'double' but got 'complex float'"},
    {"Zg", "Buffer dtype mismatch, expected 'double' but got 'complex long double'"},
    {"Zi", "Unexpected format string character: 'Z'"},
    {"Z", "Unexpected format string character: 'Z'"},
    {"g", native_long_double},
    {"=g", "Buffer dtype mismatch, expected 'double' but got 'long double'"},
    {"<g", "Buffer dtype mismatch, expected 'double' but got 'long double'"},
    {"2d", "Buffer dtype mismatch, expected end but got 'double'"},
    {"dd", "Buffer dtype mismatch, expected end but got 'double'"},
    {"d:a:d", "Buffer dtype mismatch, expected end but got 'double'"},
    {"d=d", "Buffer dtype mismatch, expected end but got 'double'"},
    {"()d()d", "Buffer dtype mismatch, expected end but got an array dimension list"},
    {"di", "Buffer dtype mismatch, expected end but got 'int'"},
    {"dif", "Buffer dtype mismatch, expected end but got 'int'"},
    {"T{d:a:i:b:f:c:}", "Buffer dtype mismatch, expected end but got 'int'"},
    {"T{=d:a:@i:b:}", "Buffer dtype mismatch, expected end but got 'int'"},
    {"2T{d}", "Buffer dtype mismatch, expected end but got 'double'"},
    {"T{d}d", "Buffer dtype mismatch, expected end but got 'double'"},
    {"dT{x}f", "Buffer dtype mismatch, expected end but got 'float'"},
    {"T", "Buffer acquisition: Expected '{' after 'T'"},
    {"T d", "Buffer acquisition: Expected '{' after 'T'"},
    {"xd", "Buffer dtype mismatch; next field is at offset 8 but 0 expected"},
    {"4xd", "Buffer dtype mismatch; next field is at offset 8 but 0 expected"},
    {"=xd", "Buffer dtype mismatch; next field is at offset 1 but 0 expected"},
    {"^xd", "Buffer dtype mismatch; next field is at offset 1 but 0 expected"},
    {"=9xd", "Buffer dtype mismatch; next field is at offset 9 but 0 expected"},
    {"T{x}d", "Buffer dtype mismatch; next field is at offset 8 but 0 expected"},
    {"", "Buffer dtype mismatch, expected 'double' but got end"},
    {"x", "Buffer dtype mismatch, expected 'double' but got end"},
    {"T{}", "Buffer dtype mismatch, expected 'double' but got end"},
    {"T{", "Buffer dtype mismatch, expected 'double' but got end"},
    {"()", "Buffer dtype mismatch, expected 'double' but got end"},
    {"P", "Does not understand character buffer dtype format string ('P')"},
    {"d\t", "Does not understand character buffer dtype format string ('\t')"},
    {"\vd", "Does not understand character buffer dtype format string ('\v')"},
    {"\fd", "Does not understand character buffer dtype format string ('\f')"},
    {"{d}", "Does not understand character buffer dtype format string ('{')"},
    {"d)", "Does not understand character buffer dtype format string (')')"},
    {"d,", "Does not understand character buffer dtype format string (',')"},
    {"~", "Does not understand character buffer dtype format string ('~')"},
    {"\x7f", "Does not understand character buffer dtype format string ('\x7f')"},
    {"\xe9", "Does not understand character buffer dtype format string ('\xc3\xa9')"},
    {"\xff", "Does not understand character buffer dtype format string ('\xc3\xbf')"},
    {"(a)d", "Does not understand character buffer dtype format string ('a')"},
    {"(,)d", "Does not understand character buffer dtype format string (',')"},
    {"(2)d", "Expected 0 dimension(s), got 1"},
    {"(2,)d", "Expected 0 dimension(s), got 1"},
    {"(1,2,3)d", "Expected 0 dimension(s), got 3"},
    {"(2,", "Expected 0 dimension(s), got 1"},
    {"(", "Unexpected end of format string, expected ')'"},
    {"( ", "Unexpected end of format string, expected ')'"},
    {"2(", "Cannot handle repeated arrays in format string"},
    {"0(", "Cannot handle repeated arrays in format string"},
    {"(2x", "Expected a comma in format string, got 'x'"},
    {"(2 )", "Expected a comma in format string, got ' '"},
    {"(2", "Expected a comma in format string, got '\0'"sv},
};

// Where the walk could read past the text, loop, or accept a format that describes something
// other than one double, it refuses with a message of its own.
constexpr Case guarded_formats[] = {
    {"}", "Unmatched '}' in format string"},
    {"d}", "Unmatched '}' in format string"},
    {"T{d}}", "Unmatched '}' in format string"},
    {"d:name", "Unexpected end of format string, expected ':'"},
    {":", "Unexpected end of format string, expected ':'"},
    {"d:\0:"sv, "Unexpected end of format string, expected ':'"},
    {"d()", "Buffer dtype mismatch, expected end but got an array dimension list"},
    {"d(", "Buffer dtype mismatch, expected end but got an array dimension list"},
    {"0d", "Count of 0 before 'd' in format string is not supported"},
    {"d0d", "Count of 0 before 'd' in format string is not supported"},
    {"0Zd", "Count of 0 before 'd' in format string is not supported"},
    {"0s", "Count of 0 before 's' in format string is not supported"},
    {"0T{d}}", "Count of 0 before 'T' in format string is not supported"},
    {"2147483647d", "Buffer dtype mismatch, expected end but got 'double'"},
    {"2147483648d", "Number in format string is larger than 2147483647"},
    {"4294967295d", "Number in format string is larger than 2147483647"},
    {"99999999999999999999999999d", "Number in format string is larger than 2147483647"},
    {"(2147483648)d", "Number in format string is larger than 2147483647"},
    {"2147483647T{}d", "Repeated struct bodies in format string exceed 65536 characters"},
    {"2147483647T{2147483647T{x}}d", "Repeated struct bodies in format string exceed 65536 characters"},
    {"d2147483647T{", "Repeated struct bodies in format string exceed 65536 characters"},
    {"1000T{}d", accepted},
};

// The table goes to expect_cases, which copies each format into a std::string and hands its
// c_str() to the check, so acceptance comes back as nullopt. A failed expectation does not end the
// loop: it is reported with the format as its trace and the remaining cases still run. The sv
// suffix on the case with a NUL matters: the view holds all 7 characters of T{d\0}}}, the string
// keeps them, and the check reads T{d. As a plain literal the view would end at the NUL, and the
// closing braces would not be in the text at all.
TEST(DoubleFormat, AcceptsFormatsOfOneDouble) { expect_cases(double_element_type, accepted_formats); }

// Messages are compared whole, over the length the report gives, so the case for (2 needs an sv
// literal: its message has a NUL between the quotes. The offset cases show how padding counts: in
// xd the x takes 1 byte and native alignment moves the double from 1 to 8, while =xd and ^xd do
// not align and report 1. The entry for g is nullopt where long double has 8 bytes, so this table
// can hold an accepted format; expect_cases goes by the entry, not by the table.
TEST(DoubleFormat, RefusesWithTheMismatchFound) { expect_cases(double_element_type, refused_formats); }

// The number cases sit on both sides of a limit: 2147483647 is read as a count, and 2147483647d
// fails because a second double is left over, while 2147483648 is refused as a number. 4294967295
// would turn into -1 if it wrapped in a 32-bit int, so the limit has to hold before any such
// conversion. The last entry is the counterpart to the refused repeats: 1000 rounds of T{} come to
// 3000 characters even if each is counted in full, below the 65536 allowed, so the format must
// still pass.
TEST(DoubleFormat, RefusesWhatItCannotWalkSoundly) { expect_cases(double_element_type, guarded_formats); }

// Tries both sides of the nesting limit with two balanced formats that differ in depth alone, so
// the refusal of the second can only come from the extra level. The number 64 is written out in
// both loops and in the expected message; if the limit in the walk changes, all three must change
// with it.
TEST(DoubleFormat, LimitsTheNestingOfStructBodies) {
  std::string deepest;
  // Opens 64 bodies, each directly inside the one before, so the depth grows by one per round and
  // the offset stays 0 for the double.
  for (int i = 0; i < 64; ++i) deepest += "T{";
  // The innermost body holds the one double that the expectation needs; without it the walk would
  // end in a refusal for a missing double, whatever the depth.
  deepest += "d";
  // Closes as many bodies as were opened, which gives 64 * 2 + 1 + 64 = 193 characters. One brace
  // more would be refused as unmatched; fewer could still pass, since a body may end with the
  // text.
  for (int i = 0; i < 64; ++i) deepest += "}";
  // Depth 64 is the last one allowed, so a limit that is off by one towards the strict side fails
  // here.
  EXPECT_EQ(check(double_element_type, deepest), std::nullopt);
  // One more pair around the same text makes 65 levels. The result is an optional string compared
  // with a literal, so the expectation fails on acceptance as well as on a different message.
  EXPECT_EQ(check(double_element_type, "T{" + deepest + "}"),
            "Struct bodies in format string nest deeper than 64 levels");
}

}  // namespace
}  // namespace kavo::buffer_format::test
